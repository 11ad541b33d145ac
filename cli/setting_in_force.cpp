#include "setting_in_force.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "common/text.h"
#include "format.h"
#include "settings/config.h"

namespace lw::cli {
namespace {

std::string text_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The key as the app matches it: hyphens become underscores.
std::string catalogue_key(const Json& set_args) {
  std::string key = text_member(set_args, "key");
  for (char& c : key) {
    if (c == '-') c = '_';
  }
  return key;
}

std::optional<double> number_in(const Json& typed) {
  if (typed.is_number()) return typed.get<double>();
  if (!typed.is_string()) return std::nullopt;
  std::string text = trim(typed.get<std::string>());
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<bool> flag_in(const Json& typed) {
  if (typed.is_boolean()) return typed.get<bool>();
  if (!typed.is_string()) return std::nullopt;
  const std::string word = to_lower(typed.get<std::string>());
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "off" || word == "no" || word == "false") return false;
  return std::nullopt;
}

// Mode and preset have several spellings; the catalogue gives the command names.
std::string choice_in(const std::string& key, const Json& typed) {
  if (!typed.is_string()) return setting_value_text(typed);
  const std::string text = typed.get<std::string>();
  if (key == "mode") {
    if (auto mode = parse_mode(text)) return command_name(*mode);
  }
  if (key == "preset") {
    if (auto preset = parse_preset(text)) return command_name(*preset);
  }
  return text;
}

// The "low-high" of an entry's allowed values, when it has one.
std::optional<std::pair<double, double>> allowed_range(const Json& entry) {
  const Json* allowed = member(entry, "allowed");
  if (allowed == nullptr || !allowed->is_array() || allowed->size() != 1 || !(*allowed)[0].is_string()) {
    return std::nullopt;
  }
  const std::string text = (*allowed)[0].get<std::string>();
  const auto dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const auto low = number_in(Json(text.substr(0, dash)));
  const auto high = number_in(Json(text.substr(dash + 1)));
  if (!low || !high) return std::nullopt;
  return std::pair{*low, *high};
}

// Why a number came out as `stored`: its range or its fraction; empty when neither says.
std::string number_reason(const Json& entry, double typed, double stored) {
  if (auto range = allowed_range(entry)) {
    if (typed > range->second && stored == range->second) {
      return "the most it allows is " + setting_value_text(Json(range->second));
    }
    if (typed < range->first && stored == range->first) {
      return "the least it allows is " + setting_value_text(Json(range->first));
    }
  }
  if (typed != std::floor(typed) && std::floor(typed) == stored) return "it takes whole numbers";
  return {};
}

}  // namespace

std::string setting_value_text(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "on" : "off";
  if (value.is_number()) {
    const double number = value.get<double>();
    if (number == std::floor(number) && std::fabs(number) < 1e15) return fmt::format("{}", static_cast<long long>(number));
    return fmt::format("{}", number);
  }
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    return text.empty() ? "\"\"" : text;
  }
  if (value.is_null()) return "-";
  return to_reply_text(value);
}

std::optional<SettingInForce> setting_in_force(const Json& set_args, const Json& schema) {
  const std::string key = catalogue_key(set_args);
  const Json* settings = member(schema, "settings");
  if (settings == nullptr || !settings->is_array()) return std::nullopt;
  for (const auto& entry : *settings) {
    if (text_member(entry, "key") != key) continue;
    const Json* value = member(entry, "value");
    if (value == nullptr) return std::nullopt;
    SettingInForce result{key, *value, {}};
    const std::string now = setting_value_text(*value);
    const Json* typed = member(set_args, "value");
    bool same = true;
    std::string reason;
    if (typed != nullptr) {
      if (value->is_boolean()) {
        same = flag_in(*typed) == value->get<bool>();
      } else if (value->is_number()) {
        const auto asked = number_in(*typed);
        same = asked && *asked == value->get<double>();
        if (asked && !same) reason = number_reason(entry, *asked, value->get<double>());
      } else if (value->is_string()) {
        same = choice_in(key, *typed) == value->get<std::string>();
      }
    }
    if (same) {
      result.sentence = fmt::format("{} set to {}.", key, now);
    } else {
      result.sentence = fmt::format("{} set to {}, not {}{}.", key, now, setting_value_text(*typed),
                                    reason.empty() ? "" : ": " + reason);
    }
    return result;
  }
  return std::nullopt;
}

std::string setting_changed_text(const Json& set_args) {
  return fmt::format("{} changed (lidwarden settings shows its value).", catalogue_key(set_args));
}

}  // namespace lw::cli
