// A hand edit of config.json as the running program takes it: a broken file is named
// by line and column, and a setting of the wrong type keeps the value in force instead
// of falling back to its default. (At start-up the plain tolerant reader applies.)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.h"
#include "settings/json_problems.h"

namespace lw {

struct EditedConfig {
  // Nothing when the text is not JSON or its top level is not an object.
  std::optional<Config> config;
  // Why there is no config; or, with one, the first member (in the text) whose JSON type
  // its read rule cannot take, such as "ten" for quietMinutes.
  std::optional<TextProblem> problem;
  // How many members had such a type; 0 when the text was unreadable.
  std::size_t wrong_types = 0;
};

// Reads `text` like read_config, except that a scalar member present with a JSON type
// outside its read rule keeps its value from `in_force`. Clamped numbers, words that
// match nothing and list elements follow the tolerant rules unchanged.
EditedConfig read_edited_config(std::string_view text, const Config& in_force);

// "line 3, column 5: extra comma before }", or the words alone without a position.
std::string located_text(const TextProblem& problem);

// The config.json keys, in file order, whose values differ between the two.
std::vector<std::string> differing_keys(const Config& a, const Config& b);

}  // namespace lw
