#include "settings/config.h"

#include <cmath>
#include <limits>

#include "common/app_name.h"
#include "common/text.h"

namespace lw {
namespace {

std::string normalise_words(std::string_view text) {
  std::string s = to_lower(trim(text));
  for (char& c : s) {
    if (c == ' ' || c == '-') c = '_';
  }
  return s;
}

// A finite JSON number as an unsigned 32-bit count: negative becomes 0, the fraction is
// dropped, and anything too large for 32 bits is 4294967295. Nothing for non-numbers.
std::optional<std::uint32_t> read_u32(const OrderedJson& object, std::string_view key) {
  const OrderedJson* m = get_member(object, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  if (m->is_number_float() && !std::isfinite(m->get<double>())) return std::nullopt;
  const std::uint64_t v = number_as_u64(*m).value_or(0);
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(v);
}

// A Unix time: a finite number above 0, whole seconds, saturating at 64 bits.
std::optional<std::uint64_t> read_time(const OrderedJson& object, std::string_view key) {
  const OrderedJson* m = get_member(object, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  if (m->is_number_float()) {
    const double v = m->get<double>();
    if (!std::isfinite(v) || !(v > 0)) return std::nullopt;
  } else if (m->is_number_integer() && !m->is_number_unsigned() && m->get<std::int64_t>() <= 0) {
    return std::nullopt;
  } else if (m->is_number_unsigned() && m->get<std::uint64_t>() == 0) {
    return std::nullopt;
  }
  return number_as_u64(*m);
}

bool is_topic_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::vector<WatchedApp> read_watched(const OrderedJson* list) {
  std::vector<WatchedApp> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& element : *list) {
    const auto id = get_string(element, "id");
    if (!id) continue;
    std::string normalised = app_name_of(*id);
    if (normalised.empty()) continue;
    std::string name = get_string(element, "name").value_or(normalised);
    out.push_back(WatchedApp{std::move(normalised), std::move(name)});
  }
  return out;
}

std::map<std::string, AppRule> read_rules(const OrderedJson* rules) {
  std::map<std::string, AppRule> out;
  if (rules == nullptr || !rules->is_object()) return out;
  for (const auto& [name, value] : rules->items()) {
    if (!value.is_string()) continue;
    const auto rule = parse_app_rule(value.get<std::string>());
    if (!rule) continue;
    out[app_name_of(name)] = *rule;  // later members win
  }
  return out;
}

std::vector<CustomAgent> read_agents(const OrderedJson* list) {
  std::vector<CustomAgent> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    const auto name = get_string(element, "name");
    if (!name) continue;
    CustomAgent agent;
    agent.name = first_scalars(*name, 64);
    if (agent.name.empty()) continue;
    const OrderedJson* exes = get_member(element, "executables");
    if (exes == nullptr || !exes->is_array()) continue;
    for (const auto& exe : *exes) {
      if (!exe.is_string()) continue;
      std::string normalised = app_name_of(exe.get<std::string>());
      if (!normalised.empty()) agent.executables.push_back(std::move(normalised));
    }
    if (agent.executables.empty()) continue;
    if (const auto idle = get_number(element, "idleCpu"); idle && std::isfinite(*idle) && *idle >= 0) {
      agent.idle_cpu = *idle;
    }
    out.push_back(std::move(agent));
  }
  return out;
}

template <typename T>
OrderedJson optional_json(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

std::optional<Mode> parse_mode(std::string_view text) {
  const std::string s = normalise_words(text);
  if (s == "off") return Mode::kOff;
  if (s == "auto" || s == "busy" || s == "when_busy") return Mode::kAuto;
  if (s == "on" || s == "always" || s == "always_on") return Mode::kOn;
  return std::nullopt;
}

std::optional<Preset> parse_preset(std::string_view text) {
  const std::string s = normalise_words(text);
  if (s == "max" || s == "longest" || s == "battery" || s == "max_battery") return Preset::kLongest;
  if (s == "balanced") return Preset::kBalanced;
  if (s == "full" || s == "speed" || s == "full_speed") return Preset::kSpeed;
  return std::nullopt;
}

std::optional<AppRule> parse_app_rule(std::string_view text) {
  const std::string s = to_lower(trim(text));
  if (s == "leave") return AppRule::kLeave;
  if (s == "slow") return AppRule::kSlow;
  if (s == "pause") return AppRule::kPause;
  return std::nullopt;
}

const char* file_word(Mode mode) {
  switch (mode) {
    case Mode::kOff: return "off";
    case Mode::kAuto: return "auto";
    case Mode::kOn: return "on";
  }
  return "auto";
}

const char* file_word(Preset preset) {
  switch (preset) {
    case Preset::kLongest: return "longest";
    case Preset::kBalanced: return "balanced";
    case Preset::kSpeed: return "speed";
  }
  return "balanced";
}

const char* file_word(AppRule rule) {
  switch (rule) {
    case AppRule::kLeave: return "leave";
    case AppRule::kSlow: return "slow";
    case AppRule::kPause: return "pause";
  }
  return "leave";
}

const char* command_name(Mode mode) { return mode == Mode::kOn ? "always" : file_word(mode); }

const char* command_name(Preset preset) {
  switch (preset) {
    case Preset::kLongest: return "max_battery";
    case Preset::kBalanced: return "balanced";
    case Preset::kSpeed: return "full_speed";
  }
  return "balanced";
}

Config config_from_json(const OrderedJson& o) {
  Config c;
  if (auto s = get_string(o, "mode")) c.mode = parse_mode(*s).value_or(c.mode);
  if (auto s = get_string(o, "preset")) c.preset = parse_preset(*s).value_or(c.preset);
  c.low_power_while_closed = get_bool(o, "lowPowerWhileClosed").value_or(c.low_power_while_closed);
  c.sleep_when_done = get_bool(o, "sleepWhenDone").value_or(c.sleep_when_done);
  if (auto v = read_u32(o, "quietMinutes")) c.quiet_minutes = *v == 0 ? 1 : std::min<std::uint32_t>(*v, 240);
  if (auto v = read_u32(o, "batteryFloor")) c.battery_floor = std::min(*v, kMaxBatteryFloor);
  c.heat_guard = get_bool(o, "heatGuard").value_or(c.heat_guard);
  c.only_on_power = get_bool(o, "onlyOnPower").value_or(c.only_on_power);
  c.count_claude_app = get_bool(o, "countClaudeApp").value_or(c.count_claude_app);
  c.watched_apps = read_watched(get_member(o, "watchedApps"));
  c.app_rules = read_rules(get_member(o, "appRules"));
  c.custom_agents = read_agents(get_member(o, "customAgents"));
  c.notify_done = get_bool(o, "notifyDone").value_or(c.notify_done);
  if (auto s = get_string(o, "ntfyTopic");
      s && s->size() <= 64 && std::all_of(s->begin(), s->end(), is_topic_char)) {
    c.ntfy_topic = *s;
  }
  if (const OrderedJson* list = get_member(o, "trackOnly"); list && list->is_array()) {
    for (const auto& key : *list) {
      if (key.is_string()) c.track_only.push_back(key.get<std::string>());
    }
  }
  c.open_at_login = get_bool(o, "openAtLogin").value_or(c.open_at_login);
  c.always_until = read_time(o, "alwaysUntil");
  if (auto s = get_string(o, "modeBeforeAlways")) {
    if (auto m = parse_mode(*s); m && *m != Mode::kOn) c.mode_before_always = *m;
  }
  if (auto v = read_u32(o, "checkInMinutes")) {
    const std::uint32_t m = std::min<std::uint32_t>(*v, 60);
    c.check_in_minutes = (m == 15 || m == 30 || m == 60) ? m : 0;
  }
  c.wake_at = read_time(o, "wakeAt");
  if (auto v = read_u32(o, "wakeForMinutes")) c.wake_for_minutes = std::clamp<std::uint32_t>(*v, 5, 1440);
  return c;
}

std::optional<Config> read_config(std::string_view text) {
  const auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return config_from_json(*parsed);
}

OrderedJson config_to_json(const Config& c) {
  OrderedJson o = OrderedJson::object();
  o["mode"] = file_word(c.mode);
  o["preset"] = file_word(c.preset);
  o["lowPowerWhileClosed"] = c.low_power_while_closed;
  o["sleepWhenDone"] = c.sleep_when_done;
  o["quietMinutes"] = c.quiet_minutes;
  o["batteryFloor"] = c.battery_floor;
  o["heatGuard"] = c.heat_guard;
  o["onlyOnPower"] = c.only_on_power;
  o["countClaudeApp"] = c.count_claude_app;
  OrderedJson watched = OrderedJson::array();
  for (const auto& app : c.watched_apps) watched.push_back({{"id", app.id}, {"name", app.name}});
  o["watchedApps"] = std::move(watched);
  OrderedJson rules = OrderedJson::object();
  for (const auto& [name, rule] : c.app_rules) rules[name] = file_word(rule);
  o["appRules"] = std::move(rules);
  OrderedJson agents = OrderedJson::array();
  for (const auto& agent : c.custom_agents) {
    OrderedJson a = OrderedJson::object();
    a["name"] = agent.name;
    a["executables"] = agent.executables;
    a["idleCpu"] = optional_json(agent.idle_cpu);
    agents.push_back(std::move(a));
  }
  o["customAgents"] = std::move(agents);
  o["notifyDone"] = c.notify_done;
  o["ntfyTopic"] = c.ntfy_topic;
  o["trackOnly"] = c.track_only;
  o["openAtLogin"] = c.open_at_login;
  o["alwaysUntil"] = optional_json(c.always_until);
  o["modeBeforeAlways"] = c.mode_before_always ? OrderedJson(file_word(*c.mode_before_always)) : OrderedJson(nullptr);
  o["checkInMinutes"] = c.check_in_minutes;
  o["wakeAt"] = optional_json(c.wake_at);
  o["wakeForMinutes"] = c.wake_for_minutes;
  return o;
}

std::string config_text(const Config& config) { return to_file_text(config_to_json(config)); }

}  // namespace lw
