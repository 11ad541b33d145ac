#include "settings/config_values.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include <fmt/format.h>

#include "common/app_name.h"
#include "common/text.h"

namespace lw {
namespace {

// Long values are cut: the phrase has to fit in a notification beside others.
constexpr std::size_t kShownScalars = 40;

std::string shown(const OrderedJson& value) {
  std::string text = value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  if (utf8_decode(text).size() > kShownScalars) text = first_scalars(text, kShownScalars - 1) + "\xe2\x80\xa6";
  return printable(text);
}

bool is_topic_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

class Reader {
 public:
  Reader(const Config& in_force, OrderedJson& patched, InsteadOf instead)
      : kept_(config_to_json(in_force)), patched_(patched), instead_(instead) {}

  std::vector<std::string> phrases;

  // The value in force stays for `key`; `why` says what was wrong with the file's value.
  void keep(const std::string& key, const std::string& why) {
    patched_[key] = kept_[key];
    const OrderedJson& in_force = kept_[key];
    const std::string value = key == "ntfyTopic"        ? std::string("the topic in force")
                              : in_force.is_string() ? printable(in_force.get<std::string>())
                                                     : shown(in_force);
    phrases.push_back(instead_ == InsteadOf::kKeptInForce ? fmt::format("{} (kept {})", why, value)
                                                          : fmt::format("{} ({} used)", why, value));
  }
  void say(std::string phrase) { phrases.push_back(std::move(phrase)); }

  void scalar(const std::string& key, const OrderedJson& v);
  void watched(const OrderedJson& v);
  void rules(const OrderedJson& v);
  void agents(const OrderedJson& v);
  void tracked(const OrderedJson& v);

 private:
  // A count read by its rule: below `low` it becomes `low`, above `high` it becomes `high`.
  void count(const std::string& key, const OrderedJson& v, double low, double high) {
    const double n = v.get<double>();
    if (n < low) say(fmt::format("{} {} is less than {} ({} used)", key, shown(v), low, low));
    if (n > high) say(fmt::format("{} {} is more than {} ({} used)", key, shown(v), high, high));
  }
  // Members of a list element that the reader does not know.
  void unknown_members(const OrderedJson& element, std::string_view where, std::initializer_list<std::string_view> known) {
    for (const auto& [name, value] : element.items()) {
      if (std::find(known.begin(), known.end(), name) == known.end()) {
        say(fmt::format("{}: \"{}\" is not one of its members (left out at the next save)", where, printable(name)));
      }
    }
  }

  const OrderedJson kept_;
  OrderedJson& patched_;
  InsteadOf instead_;
};

void Reader::scalar(const std::string& key, const OrderedJson& v) {
  if (key == "mode" || key == "preset" || key == "ntfyTopic") {
    if (!v.is_string()) {
      return keep(key, key == "ntfyTopic" ? std::string("ntfyTopic needs text in quotes")
                                          : fmt::format("{} {} needs text in quotes", key, shown(v)));
    }
    const std::string text = v.get<std::string>();
    if (key == "mode" && !parse_mode(text)) return keep(key, fmt::format("mode {} is not a mode: off, auto or on", shown(v)));
    if (key == "preset" && !parse_preset(text)) {
      return keep(key, fmt::format("preset {} is not a preset: longest, balanced or speed", shown(v)));
    }
    if (key == "ntfyTopic" && (text.size() > 64 || !std::all_of(text.begin(), text.end(), is_topic_char))) {
      return keep(key, "ntfyTopic is not a topic name: at most 64 letters, digits, \"-\" or \"_\"");
    }
    return;
  }
  if (key == "modeBeforeAlways") {
    if (v.is_null()) return;
    if (!v.is_string()) return keep(key, fmt::format("modeBeforeAlways {} needs text in quotes or null", shown(v)));
    if (const auto m = parse_mode(v.get<std::string>()); !m || *m == Mode::kOn) {
      keep(key, fmt::format("modeBeforeAlways {} is not off or auto", shown(v)));
    }
    return;
  }
  if (key == "alwaysUntil" || key == "wakeAt") {
    if (v.is_null()) return;
    if (!v.is_number()) return keep(key, fmt::format("{} {} needs a number or null", key, shown(v)));
    if (!(v.get<double>() > 0) || !std::isfinite(v.get<double>())) {
      say(fmt::format("{} {} is not a time in Unix seconds (null used)", key, shown(v)));
    }
    return;
  }
  const bool number = key == "quietMinutes" || key == "batteryFloor" || key == "checkInMinutes" || key == "wakeForMinutes";
  if (!number) {
    if (!v.is_boolean()) keep(key, fmt::format("{} {} needs true or false", key, shown(v)));
    return;
  }
  if (!v.is_number()) return keep(key, fmt::format("{} {} needs a number", key, shown(v)));
  if (key == "quietMinutes") count(key, v, 1, 240);
  if (key == "batteryFloor") count(key, v, 0, kMaxBatteryFloor);
  if (key == "wakeForMinutes") count(key, v, 5, 1440);
  if (key == "checkInMinutes") {
    const double n = v.get<double>();
    if (n < 0 || n > 60) return count(key, v, 0, 60);
    const double whole = std::floor(n);
    if (whole != 0 && whole != 15 && whole != 30 && whole != 60) {
      keep(key, fmt::format("checkInMinutes {} is not 0, 15, 30 or 60", shown(v)));
    }
  }
}

void Reader::watched(const OrderedJson& v) {
  if (!v.is_array()) return keep("watchedApps", fmt::format("watchedApps {} needs a list in [ ]", shown(v)));
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::string where = fmt::format("watchedApps element {}", i + 1);
    const OrderedJson& element = v[i];
    const auto id = get_string(element, "id");
    if (!id || app_name_of(*id).empty()) {
      say(fmt::format("{} ({}) has no id, the app's program name (dropped)", where, shown(element)));
      continue;
    }
    if (const OrderedJson* name = get_member(element, "name"); name != nullptr && !name->is_string()) {
      say(fmt::format("{}: name {} needs text in quotes (its id used)", where, shown(*name)));
    }
    unknown_members(element, where, {"id", "name"});
  }
}

void Reader::rules(const OrderedJson& v) {
  if (!v.is_object()) return keep("appRules", fmt::format("appRules {} needs an object in {{ }}", shown(v)));
  for (const auto& [name, rule] : v.items()) {
    if (!rule.is_string() || !parse_app_rule(rule.get<std::string>())) {
      say(fmt::format("appRules \"{}\": {} is not leave, slow or pause (dropped)", printable(name), shown(rule)));
    }
  }
}

void Reader::agents(const OrderedJson& v) {
  if (!v.is_array()) return keep("customAgents", fmt::format("customAgents {} needs a list in [ ]", shown(v)));
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::string where = fmt::format("customAgents element {}", i + 1);
    const OrderedJson& element = v[i];
    const auto name = get_string(element, "name");
    if (!element.is_object() || !name || first_scalars(*name, 64).empty()) {
      say(fmt::format("{} ({}) has no name (dropped)", where, shown(element)));
      continue;
    }
    const OrderedJson* exes = get_member(element, "executables");
    std::size_t usable = 0;
    if (exes != nullptr && exes->is_array()) {
      for (std::size_t k = 0; k < exes->size(); ++k) {
        const OrderedJson& exe = (*exes)[k];
        if (exe.is_string() && !app_name_of(exe.get<std::string>()).empty()) {
          ++usable;
        } else {
          say(fmt::format("{}: executable {} is not a program name (dropped)", where, shown(exe)));
        }
      }
    }
    if (usable == 0) {
      say(fmt::format("{} (\"{}\") has no executables, the list of its program names (dropped)", where,
                      printable(first_scalars(*name, 64))));
      continue;
    }
    if (utf8_decode(*name).size() > 64) say(fmt::format("{}: its name is longer than 64 characters (cut)", where));
    if (const OrderedJson* idle = get_member(element, "idleCpu");
        idle != nullptr && !idle->is_null() && !(idle->is_number() && std::isfinite(idle->get<double>()) && idle->get<double>() >= 0)) {
      say(fmt::format("{}: idleCpu {} needs a number of at least 0 or null (null used)", where, shown(*idle)));
    }
    unknown_members(element, where, {"name", "executables", "idleCpu"});
  }
}

void Reader::tracked(const OrderedJson& v) {
  if (!v.is_array()) return keep("trackOnly", fmt::format("trackOnly {} needs a list in [ ]", shown(v)));
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_string()) {
      say(fmt::format("trackOnly element {} ({}) is not an agent id in quotes (dropped)", i + 1, shown(v[i])));
    }
  }
}

}  // namespace

std::vector<std::string> values_not_taken(const OrderedJson& file, const Config& in_force, OrderedJson& patched,
                                          InsteadOf instead) {
  Reader reader(in_force, patched, instead);
  const OrderedJson known = config_to_json(Config{});
  for (const auto& [key, value] : file.items()) {
    if (!known.contains(key)) {
      reader.say(fmt::format("\"{}\" is not a setting (left out at the next save)", printable(key)));
    } else if (key == "watchedApps") {
      reader.watched(value);
    } else if (key == "appRules") {
      reader.rules(value);
    } else if (key == "customAgents") {
      reader.agents(value);
    } else if (key == "trackOnly") {
      reader.tracked(value);
    } else {
      reader.scalar(key, value);
    }
  }
  return std::move(reader.phrases);
}

}  // namespace lw
