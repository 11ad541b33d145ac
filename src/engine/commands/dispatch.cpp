#include "engine/commands/dispatch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "ai/catalogue.h"
#include "common/app_name.h"
#include "common/formats.h"
#include "common/paths.h"
#include "common/text.h"
#include "engine/commands/reports.h"
#include "engine/engine.h"
#include "remote/phone_thread.h"
#include "settings/config.h"
#include "throttle/protected.h"

namespace lw {
namespace {

constexpr std::size_t kMaxAppBytes = 64;
constexpr double kMaxPid = 4294967295.0;

const Json* member(const Json& args, const char* name) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

// A decimal floating-point number, after trimming; one leading "+" is allowed.
std::optional<double> parse_decimal(std::string_view text) {
  const std::string trimmed = trim(text);
  std::string_view digits = trimmed;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A JSON number or a trimmed numeric string.
std::optional<double> loose_number(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return parse_decimal(value->get_ref<const std::string&>());
  return std::nullopt;
}

// 0 or a positive finite number.
std::optional<double> count_of(const Json* value) {
  const auto number = loose_number(value);
  if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
  return *number;
}

std::optional<std::uint32_t> pid_of(const Json* value) {
  const auto number = count_of(value);
  if (!number) return std::nullopt;
  return static_cast<std::uint32_t>(std::min(*number, kMaxPid));
}

Json with(Json reply, const char* name, Json value) {
  reply[name] = std::move(value);
  return reply;
}

std::uint64_t now_of(Engine& engine) {
  const std::int64_t now = engine.os().clock.unix_seconds();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

Json run_mode(Engine& engine, const Json& args) {
  const auto text = arg_text(args, "mode");
  const auto mode = text ? parse_mode(*text) : std::nullopt;
  if (!mode) return error_reply("mode must be off, auto (when busy) or always");
  if (*mode != Mode::kOn) {
    engine.update_config([&](Config& c) { c.mode = *mode; });
    return ok_reply(engine);
  }
  std::optional<std::uint32_t> minutes;
  if (const auto hour = count_of(member(args, "until_hour"))) {
    const auto now = static_cast<std::int64_t>(now_of(engine));
    const std::int64_t end = next_local_time(now, static_cast<int>(std::min(*hour, 23.0)), 0);
    minutes = static_cast<std::uint32_t>(std::min<std::int64_t>((end - now + 59) / 60, 10080));
  } else if (const Json* given = member(args, "minutes")) {
    if (const auto count = count_of(given)) {
      minutes = static_cast<std::uint32_t>(std::clamp(*count, 1.0, 10080.0));
    }
  }
  engine.always_awake(minutes);
  return ok_reply(engine);
}

Json run_preset(Engine& engine, const Json& args) {
  const auto text = arg_text(args, "preset");
  const auto preset = text ? parse_preset(*text) : std::nullopt;
  if (!preset) return error_reply("preset must be max_battery, balanced or full_speed");
  engine.update_config([&](Config& c) { c.preset = *preset; });
  return ok_reply(engine);
}

Json run_set(Engine& engine, const Json& args) {
  const auto given_key = arg_text(args, "key");
  if (!given_key) return error_reply("needs key");
  std::string key = *given_key;
  std::replace(key.begin(), key.end(), '-', '_');

  if (key == "preset" || key == "mode") {
    Json forwarded = Json::object();
    if (const Json* value = member(args, "value")) forwarded[key] = *value;
    return key == "preset" ? run_preset(engine, forwarded) : run_mode(engine, forwarded);
  }

  const auto number = arg_number(args, "value", 1000000);
  // Whole numbers: the fraction dropped.
  const bool has_whole = number.has_value();
  const auto whole = static_cast<std::uint32_t>(number.value_or(0));
  const auto flag = arg_flag(args, "value");
  const auto text = arg_text(args, "value");
  const Config& config = engine.state().config;

  std::optional<std::string> failure;
  std::function<void(Config&)> change;
  auto flag_setting = [&](bool Config::*setting) {
    if (!flag) {
      failure = "on/off";
    } else {
      change = [setting, on = *flag](Config& c) { c.*setting = on; };
    }
  };
  if (key == "low_power") {
    flag_setting(&Config::low_power_while_closed);
  } else if (key == "claude_app") {
    flag_setting(&Config::count_claude_app);
  } else if (key == "notify_done") {
    flag_setting(&Config::notify_done);
  } else if (key == "sleep_when_done") {
    flag_setting(&Config::sleep_when_done);
  } else if (key == "heat_guard") {
    if (!flag) {
      failure = "on/off";
    } else if (!*flag) {
      failure = "to be turned off from the Lidwarden menu (it can only be turned on from here)";
    } else {
      change = [](Config& c) { c.heat_guard = true; };
    }
  } else if (key == "only_on_power") {
    if (!flag) {
      failure = "on/off";
    } else if (!*flag && config.only_on_power) {
      failure = "to be turned off from the Lidwarden menu (it can only be turned on from here)";
    } else {
      change = [on = *flag](Config& c) { c.only_on_power = on; };
    }
  } else if (key == "ntfy_topic") {
    if (text && text->empty()) {
      change = [](Config& c) { c.ntfy_topic.clear(); };
    } else {
      failure = "to be set from the Lidwarden menu (commands can only turn it off with an empty value)";
    }
  } else if (key == "battery_floor") {
    if (!has_whole) {
      failure = "a number (0 = never stop for battery)";
    } else if (std::min(whole, kMaxBatteryFloor) < config.battery_floor) {
      failure = "to be lowered from the Lidwarden menu (it can only be raised from here)";
    } else {
      change = [floor = std::min(whole, kMaxBatteryFloor)](Config& c) { c.battery_floor = floor; };
    }
  } else if (key == "quiet_minutes") {
    if (!has_whole) {
      failure = "a number of minutes";
    } else {
      change = [minutes = std::clamp<std::uint32_t>(whole, 1, 240)](Config& c) { c.quiet_minutes = minutes; };
    }
  } else if (key == "check_in_minutes") {
    if (!has_whole || (whole != 0 && whole != 15 && whole != 30 && whole != 60)) {
      failure = "0, 15, 30 or 60";
    } else {
      change = [minutes = whole](Config& c) { c.check_in_minutes = minutes; };
    }
  } else {
    failure = "a known key";
  }

  if (failure) {
    std::string keys;
    for (const auto& k : catalogue_keys()) keys += (keys.empty() ? "" : ", ") + k;
    return error_reply(*given_key + " needs " + *failure + ". Keys: " + keys + " (lidwarden settings explains each)");
  }
  engine.update_config(change);
  return ok_reply(engine);
}

// The change the person confirmed at a terminal (lidwarden safety), made as the menu
// makes it: either way, with config.json and safety.json both written. Only the tool sends
// this; the MCP server and the phone do not offer it.
Json run_loosen(Engine& engine, const Json& args) {
  const auto given_key = arg_text(args, "key");
  std::string key = given_key.value_or("");
  std::replace(key.begin(), key.end(), '-', '_');
  std::function<void(Config&)> change;
  std::optional<std::string> failure;
  if (key == "heat_guard" || key == "only_on_power") {
    if (const auto flag = arg_flag(args, "value")) {
      bool Config::*setting = key == "heat_guard" ? &Config::heat_guard : &Config::only_on_power;
      change = [setting, on = *flag](Config& c) { c.*setting = on; };
    } else {
      failure = "on/off";
    }
  } else if (key == "battery_floor") {
    if (const auto number = arg_number(args, "value", kMaxBatteryFloor)) {
      change = [floor = static_cast<std::uint32_t>(*number)](Config& c) { c.battery_floor = floor; };
    } else {
      failure = "a number (0 = never stop for battery)";
    }
  } else {
    return error_reply("loosen takes heat_guard, battery_floor or only_on_power" +
                       (given_key ? " (got " + *given_key + ")" : std::string()));
  }
  if (failure) return error_reply(*given_key + " needs " + *failure);
  engine.update_config(change);
  return ok_reply(engine);
}

Json run_rule(Engine& engine, const Json& args) {
  const auto app_text = arg_text(args, "app");
  const auto rule_text = arg_text(args, "rule");
  if (!app_text || !rule_text) return error_reply("needs app and rule");
  const std::string app = app_name_of(trim(*app_text));
  if (app.empty() || app.size() > kMaxAppBytes) {
    return error_reply("app must be an executable name like chrome or spotify");
  }
  const std::string rule = to_lower(*rule_text);
  if (rule == "reset" || rule == "default") {
    std::size_t removed = 0;
    engine.update_config([&](Config& c) { removed = c.app_rules.erase(app); });
    return with(with(ok_reply(engine), "app", app), "removed", removed);
  } else {
    const auto parsed = parse_app_rule(rule);
    if (!parsed) return error_reply("rule must be leave, slow, pause or default");
    if (is_protected_name(app)) return error_reply(app + " is part of the system and is never slowed or paused");
    engine.update_config([&](Config& c) { c.app_rules[app] = *parsed; });
  }
  return with(ok_reply(engine), "app", app);
}

Json run_watch(Engine& engine, const Json& args) {
  const auto given = arg_text(args, "app");
  const std::string app_text = given ? trim(*given) : std::string();
  if (app_text.empty()) return error_reply("needs app");
  const std::string id = app_name_of(app_text);
  if (id.empty() || id.size() > kMaxAppBytes) return error_reply("app must be an executable name");
  const bool remove = arg_flag(args, "remove").value_or(false);

  std::string name = id;
  bool named = false;
  for (const auto& w : engine.state().config.watched_apps) {
    if (!named && w.id == id) name = w.name, named = true;
  }
  for (const auto& s : engine.state().watch_suggestions) {
    if (!named && s.id == id) name = s.name, named = true;
  }
  std::size_t removed = 0;
  engine.update_config([&](Config& c) {
    removed = std::erase_if(c.watched_apps, [&](const WatchedApp& w) { return w.id == id; });
    if (!remove) c.watched_apps.push_back(WatchedApp{id, name});
  });
  Json list = Json::array();
  for (const auto& w : engine.state().config.watched_apps) list.push_back(w.name);
  Json reply = with(ok_reply(engine), "watch_list", std::move(list));
  // How many a removal took off: 0 tells the caller the app was not watched.
  if (remove) reply["removed"] = removed;
  return reply;
}

Json run_agent(Engine& engine, const Json& args) {
  const auto name_text = arg_text(args, "name");
  const auto executable = arg_text(args, "executable");
  if (!name_text || !executable) return error_reply("needs name and executable");
  const std::string name = first_scalars(*name_text, 64);
  const bool remove = arg_flag(args, "remove").value_or(false);
  const auto idle_cpu = arg_number(args, "idle_cpu", 400);
  std::size_t removed = 0;
  engine.update_config([&](Config& c) {
    removed = std::erase_if(c.custom_agents, [&](const CustomAgent& a) { return a.name == name; });
    if (!remove) c.custom_agents.push_back(CustomAgent{name, {app_name_of(*executable)}, idle_cpu});
  });
  Json reply = ok_reply(engine);
  if (remove) reply["removed"] = removed;
  return reply;
}

Json run_track(Engine& engine, const Json& args) {
  const auto key = arg_text(args, "agent");
  if (!key) return error_reply("needs agent");
  const auto& state = engine.state();
  const bool running = std::any_of(state.agent_watch.agents.begin(), state.agent_watch.agents.end(),
                                   [&](const AgentStatus& a) { return a.key == *key; });
  const auto& track_only = state.config.track_only;
  const bool listed = std::find(track_only.begin(), track_only.end(), *key) != track_only.end();
  if (!running && !listed) return error_reply("no agent " + *key + " is running");
  const bool keeps = arg_flag(args, "keeps").value_or(listed);
  engine.update_config([&](Config& c) {
    std::erase(c.track_only, *key);
    if (!keeps) c.track_only.push_back(*key);
  });
  return ok_reply(engine);
}

Json hold_reply(Engine& engine, std::variant<Hold, std::string> made) {
  if (auto* message = std::get_if<std::string>(&made)) return error_reply(*message);
  return with(ok_reply(engine), "hold", hold_object(std::get<Hold>(made)));
}

Json run_hold(Engine& engine, const Json& args) {
  std::optional<std::uint32_t> pid;
  if (const Json* given = member(args, "pid"); given != nullptr && !given->is_null()) {
    pid = pid_of(given);
    if (!pid || *pid < 2) return error_reply("pid must be a running process id");
  }
  const std::string reason = arg_text(args, "reason").value_or("Asked to stay awake");
  std::optional<double> minutes;
  if (const auto count = count_of(member(args, "minutes"))) minutes = std::min(*count, 10080.0);
  return hold_reply(engine, engine.add_hold(reason, minutes, pid));
}

Json run_wake(Engine& engine, const Json& args) {
  const auto age = arg_number(args, "_age", std::numeric_limits<double>::infinity());
  if (!engine.state().lid_closed && age && *age > 300) {
    return with(ok_reply(engine), "skipped", "already awake");
  }
  double minutes = 60;
  if (const auto count = count_of(member(args, "minutes"))) minutes = std::clamp(*count, 5.0, 1440.0);
  const std::string reason = arg_text(args, "reason").value_or("Woken from your phone");
  return hold_reply(engine, engine.add_hold(reason, minutes, std::nullopt));
}

Json run_release(Engine& engine, const Json& args) {
  std::size_t released = 0;
  if (const auto id = arg_text(args, "id")) {
    released = engine.end_holds(*id);
  } else if (arg_flag(args, "all") == true) {
    released = engine.end_holds(std::nullopt);
  } else {
    return error_reply("needs id (see lidwarden status), or all: true");
  }
  return with(ok_reply(engine), "released", released);
}

Json run_release_own(Engine& engine, const Json& args) {
  const auto pid = pid_of(member(args, "pid"));
  if (!pid) return error_reply("needs pid");
  const std::size_t released = engine.end_holds_of_process(*pid);
  return with(ok_reply(engine), "released", released);
}

Json run_release_pid(Engine& engine, const Json& args) {
  const auto id = arg_text(args, "id");
  const auto pid = pid_of(member(args, "pid"));
  if (!id || !pid) return error_reply("needs id and pid");
  const std::size_t released = engine.end_hold_of_process(*id, *pid);
  if (released == 0) return error_reply("no hold " + *id + " made by this session");
  return with(ok_reply(engine), "released", released);
}

// 1 to 8 decimal digits after at most one "+".
std::optional<std::uint32_t> clock_part(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> wake_time(std::string_view text, std::int64_t now) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t unix = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), unix);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (unix > static_cast<std::uint64_t>(now) + 60 && unix < static_cast<std::uint64_t>(now) + 604800) {
      return static_cast<std::int64_t>(unix);
    }
    return std::nullopt;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = clock_part(text.substr(0, colon));
  const auto minute = clock_part(text.substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return next_local_time(now, static_cast<int>(*hour), static_cast<int>(*minute));
}

Json run_wake_at(Engine& engine, const Json& args) {
  std::string text;
  if (const Json* time = member(args, "time")) {
    if (time->is_string()) {
      text = time->get<std::string>();
    } else if (time->is_number_unsigned() || (time->is_number_integer() && time->get<std::int64_t>() >= 0)) {
      text = std::to_string(time->get<std::uint64_t>());
    }
  }
  text = to_lower(text);
  if (text == "off" || text == "none" || text == "cancel") {
    engine.update_config([](Config& c) { c.wake_at.reset(); });
    return with(ok_reply(engine), "wakeAt", nullptr);
  }
  const auto now = static_cast<std::int64_t>(now_of(engine));
  const auto at = wake_time(trim(text), now);
  if (!at) return error_reply("time: HH:MM (24-hour), off, or Unix seconds");
  const auto minutes = arg_number(args, "minutes", 1440);
  engine.update_config([&](Config& c) {
    c.wake_at = static_cast<std::uint64_t>(*at);
    if (minutes) c.wake_for_minutes = std::max<std::uint32_t>(static_cast<std::uint32_t>(*minutes), 5);
  });
  return with(ok_reply(engine), "wakeAt", clock_time_text(*at));
}

Json run_override_floor(Engine& engine, const Json& args) {
  if (arg_flag(args, "on") != false) {
    return error_reply("Going below the battery limit can only be allowed from the Lidwarden menu");
  }
  engine.mutable_state().battery_floor_override = false;
  engine.evaluate(static_cast<std::int64_t>(now_of(engine)));
  return with(ok_reply(engine), "below_floor_allowed", false);
}

Json run_config(Engine& engine) {
  const auto file = engine.state().data_dir / "config.json";
  Json reply = Json::object();
  reply["ok"] = true;
  reply["path"] = path_to_utf8(file);
  reply["config"] = Json::parse(config_to_json(engine.state().config).dump());
  return reply;
}

}  // namespace

std::optional<std::string> arg_text(const Json& args, const char* name) {
  const Json* value = member(args, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> arg_flag(const Json& args, const char* name) {
  const Json* value = member(args, name);
  if (value == nullptr) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (!value->is_string()) return std::nullopt;
  const std::string word = to_lower(value->get_ref<const std::string&>());
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "no" || word == "off" || word == "false") return false;
  return std::nullopt;
}

std::optional<double> arg_number(const Json& args, const char* name, double cap) {
  const auto count = count_of(member(args, name));
  if (!count) return std::nullopt;
  return std::min(*count, cap);
}

Json ok_reply(const Engine& engine) {
  Json reply = Json::object();
  reply["ok"] = true;
  reply["status"] = status_text(engine.state());
  return reply;
}

Json error_reply(const std::string& message) {
  Json reply = Json::object();
  reply["error"] = message;
  reply["ok"] = false;
  return reply;
}

Json run_command(Engine& engine, const std::string& name, const Json& args) {
  const auto now = static_cast<std::int64_t>(now_of(engine));
  if (name == "status") return status_report(engine.state(), now);
  if (name == "panel") return panel_report(engine.state(), now, engine.os().env);
  if (name == "power") return power_report(engine.state());
  if (name == "energy") return energy_report(engine.state());
  if (name == "schema") return schema_reply(engine.state().config, engine.state().data_dir / "config.json");
  if (name == "config") return run_config(engine);
  if (name == "mode") return run_mode(engine, args);
  if (name == "preset") return run_preset(engine, args);
  if (name == "set") return run_set(engine, args);
  if (name == "loosen") return run_loosen(engine, args);
  if (name == "rule") return run_rule(engine, args);
  if (name == "watch") return run_watch(engine, args);
  if (name == "agent") return run_agent(engine, args);
  if (name == "track") return run_track(engine, args);
  if (name == "hold") return run_hold(engine, args);
  if (name == "wake") return run_wake(engine, args);
  if (name == "release") return run_release(engine, args);
  if (name == "release_own") return run_release_own(engine, args);
  if (name == "release_pid") return run_release_pid(engine, args);
  if (name == "wake_at") return run_wake_at(engine, args);
  if (name == "sleep_now") {
    engine.sleep_now();
    return ok_reply(engine);
  }
  if (name == "override_floor") return run_override_floor(engine, args);
  if (name == "power_test") return error_reply("Measuring savings is Mac-only for now");
  return error_reply("Unknown command " + name);
}

Json run_phone_command(Engine& engine, const std::string& name, const Json& args) {
  if (!remote::phone_may_run(name)) return error_reply("not allowed");
  return run_command(engine, name, args);
}

}  // namespace lw
