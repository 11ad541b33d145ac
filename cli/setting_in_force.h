// What a `set` left in force. The app answers a change with its headline only and may
// store another value than the one asked for (it holds numbers to their range and drops
// fractions), so the tool reads the value back from the settings catalogue and says that.
#pragma once

#include <optional>
#include <string>

#include "common/json_file.h"

namespace lw::cli {

struct SettingInForce {
  std::string key;  // as the catalogue names it
  Json value;       // the value now in force, as the catalogue gives it
  // "quiet_minutes set to 240, not 500: the most it allows is 240."
  std::string sentence;
};

// `set_args` are the arguments the set request carried ("key", "value"); `schema` is the
// app's "schema" reply read after the change. Nothing when the catalogue lacks the key.
std::optional<SettingInForce> setting_in_force(const Json& set_args, const Json& schema);

// When the catalogue could not be read back: the change is made, its value unknown.
std::string setting_changed_text(const Json& set_args);

// A setting's value as `lidwarden set` takes it: on/off, numbers, "" for an empty text.
std::string setting_value_text(const Json& value);

}  // namespace lw::cli
