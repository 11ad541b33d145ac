// A hand edit of config.json as the program takes it: a broken file is named by line and
// column, a value that cannot be taken keeps the value in force instead of falling back
// to its default, and every value not taken as written is named.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.h"
#include "settings/config_values.h"
#include "settings/json_problems.h"

namespace lw {

struct EditedConfig {
  // Nothing when the text is not JSON or its top level is not an object.
  std::optional<Config> config;
  // Why there is no config.
  std::optional<TextProblem> problem;
  // With a config: each value not taken as written, in file order (config_values.h).
  std::vector<std::string> not_taken;
};

// Reads `text` like read_config, except that a value that cannot be taken at all keeps
// its value from `in_force` (config_values.h says which). At start-up, with the defaults
// in force, the result is read_config's.
EditedConfig read_edited_config(std::string_view text, const Config& in_force,
                                InsteadOf instead = InsteadOf::kKeptInForce);

// "line 3, column 5: extra comma before }", or the words alone without a position.
std::string located_text(const TextProblem& problem);

// The notification body for the values not taken: "config.json: a; b." with at most a
// few of them, the rest counted.
std::string not_taken_text(const std::vector<std::string>& not_taken);

// The config.json keys, in file order, whose values differ between the two.
std::vector<std::string> differing_keys(const Config& a, const Config& b);

// Each differing key with its values, for the log: `preset "balanced" -> "longest"`;
// lists, the rule map and the phone-alert topic (which works like a password for its
// alerts) only as `appRules changed`.
std::vector<std::string> setting_changes(const Config& before, const Config& after);

}  // namespace lw
