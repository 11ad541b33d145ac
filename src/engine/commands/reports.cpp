#include "engine/commands/reports.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "common/app_name.h"
#include "common/formats.h"
#include "common/text.h"
#include "engine/battery.h"
#include "engine/decision.h"
#include "engine/heat.h"
#include "os/platform_name.h"
#include "procs/process_tree.h"
#include "throttle/app_classes.h"
#include "throttle/protected.h"

namespace lw {
namespace {

constexpr std::size_t kStatusApps = 8;
constexpr std::size_t kEnergyApps = 15;
constexpr std::size_t kPowerSuspects = 6;
constexpr double kBusyPercent = 10.0;
constexpr const char* kKeptAwake = "kept (Lidwarden is keeping it awake)";
constexpr const char* kNoHost = "this laptop";

std::uint64_t unsigned_now(std::int64_t now_unix) { return now_unix > 0 ? static_cast<std::uint64_t>(now_unix) : 0; }

Json optional_number(const std::optional<double>& value) {
  if (!value) return nullptr;
  return round_1(*value);
}

Headline headline_of(const EngineState& s) {
  return headline(HeadlineFacts{s.has_lid, s.lid_closed, s.keeping_awake, s.snoozed, s.config.mode, s.setup_error,
                                s.blocked_by, s.awake_reason});
}

// The headline's awake flag: the laptop stays awake with the lid shut.
bool stays_awake(const EngineState& s) { return s.keeping_awake && !s.setup_error && !s.blocked_by; }

bool keeps_awake(const AgentStatus& agent, const Config& config) {
  return std::find(config.track_only.begin(), config.track_only.end(), agent.key) == config.track_only.end();
}

// The figures behind every closed-lid estimate, worked out once per report.
struct ClosedLidEstimate {
  std::optional<double> hours;     // nothing without a reading or a usable draw
  std::optional<double> twelfths;  // hours to the nearest five minutes
  bool measured = false;           // a closed-lid draw was learned or is being seen now
};

ClosedLidEstimate closed_lid_estimate(const EngineState& s) {
  ClosedLidEstimate e;
  const double watts = closed_lid_watts(s.learned, s.battery, s.lid_closed, s.keeping_awake);
  e.hours = closed_lid_hours(s.battery, s.config.battery_floor, watts);
  if (e.hours) e.twelfths = std::round(*e.hours * 12.0) / 12.0;
  e.measured = s.learned.closed_watts.has_value() ||
               (s.battery && s.battery->discharging() && s.keeping_awake && s.lid_closed);
  return e;
}

// App names with a running process that is never slowed or paused: the process trees of
// the agents (with their hosts) and of the processes tied to holds.
std::unordered_set<std::string> kept_app_names(const EngineState& s) {
  const auto pids = exempt_pids(s.snapshot, s.agent_watch.claimed, hold_pids(s.holds));
  std::unordered_set<std::string> names;
  for (const auto& p : s.snapshot) {
    if (pids.count(p.pid) != 0) names.insert(p.name);
  }
  return names;
}

// What the lid-closed measures do to an app this program does not keep awake. Protected
// names are left alone whatever a hand-edited rule says.
AppRule closed_action(const std::string& app, const Config& config) {
  if (is_protected_name(app_name_of(app))) return AppRule::kLeave;
  return lid_closed_rule(app, config);
}

Json app_usage(const EngineState& s, std::size_t limit) {
  const auto kept = kept_app_names(s);
  Json apps = Json::array();
  const auto& busy = s.agent_watch.busy_apps;
  for (std::size_t i = 0; i < busy.size() && i < limit; ++i) {
    const BusyApp& app = busy[i];
    apps.push_back(Json{{"name", app.name},
                        {"cpu_percent", round_1(app.cpu)},
                        {"while_closed", kept.count(app.name) != 0 ? std::string(kKeptAwake)
                                                                    : file_word(closed_action(app.name, s.config))}});
  }
  return apps;
}

bool agent_working(const AgentStatus& agent, std::int64_t now_unix) {
  return agent_active(agent, unsigned_now(now_unix));
}

std::int64_t idle_minutes(const AgentStatus& agent, std::int64_t now_unix) {
  if (agent.last_active == 0) return -1;
  const std::uint64_t now = unsigned_now(now_unix);
  // A last activity in the future (a clock set back) counts as now.
  const std::uint64_t idle = now > agent.last_active ? now - agent.last_active : 0;
  return static_cast<std::int64_t>(idle / 60);
}

Json hook_state(const std::optional<HookState>& state) {
  if (!state) return nullptr;
  switch (*state) {
    case HookState::kIdle: return "idle";
    case HookState::kWorking: return "working";
    case HookState::kWaiting: return "waiting";
    case HookState::kFinished: return "finished";
  }
  return nullptr;
}

std::string host_name(os::Environment& env, const std::filesystem::path& host_file) {
  if (const auto name = env.get("COMPUTERNAME")) return name->empty() ? kNoHost : *name;
  const auto text = read_file(host_file);
  if (!text) return kNoHost;
  std::string name = trim(*text);
  return name.empty() ? kNoHost : name;
}

// The panel's battery text: the percent and, when there is one, the closed-lid time.
std::string battery_text(const BatteryReading& b, const ClosedLidEstimate& e) {
  if (e.twelfths) {
    const std::string dur = hours_text(*e.twelfths);
    if (b.on_charger()) return fmt::format("{}% · ∞ plugged in (≈{} if unplugged, lid closed)", b.percent, dur);
    if (e.measured) return fmt::format("{}% · ≈{} left with the lid closed", b.percent, dur);
    return fmt::format("{}% · ≈{} left with the lid closed (rough until measured)", b.percent, dur);
  }
  if (b.discharging() || !b.plugged_in) return fmt::format("{}%", b.percent);
  return fmt::format("{}% · ∞ plugged in", b.percent);
}

Json battery_numbers(const EngineState& s, const BatteryReading& b, const ClosedLidEstimate& e) {
  return Json{
      {"pct", b.percent},
      {"w", b.discharging() ? Json(round_1(b.watts)) : Json(nullptr)},
      {"h", s.has_lid && e.twelfths && *e.twelfths > 0 ? Json(*e.twelfths) : Json(nullptr)},
      {"plugged", !b.discharging() && b.plugged_in},
      {"charging", b.charging},
      {"guess", !e.measured},
  };
}

Json watch_choices(const EngineState& s) {
  Json watch = Json::array();
  for (const auto& app : s.config.watched_apps) watch.push_back(Json{{"id", app.id}, {"name", app.name}, {"on", true}});
  for (const auto& offer : s.watch_suggestions) {
    const bool watched = std::any_of(s.config.watched_apps.begin(), s.config.watched_apps.end(),
                                     [&](const WatchedApp& w) { return w.id == offer.id; });
    if (!watched) watch.push_back(Json{{"id", offer.id}, {"name", offer.name}, {"on", false}});
  }
  return watch;
}

const char* rule_word(AppRule rule) {
  switch (rule) {
    case AppRule::kLeave: return "Leave";
    case AppRule::kSlow: return "Slow";
    case AppRule::kPause: return "Pause";
  }
  return "Leave";
}

// Busy apps this program does not keep awake, as "chrome 37% cpu (slow)".
std::vector<std::string> busy_suspects(const EngineState& s) {
  const auto kept = kept_app_names(s);
  std::vector<std::string> items;
  for (const auto& app : s.agent_watch.busy_apps) {
    if (items.size() >= kPowerSuspects) break;
    if (!(app.cpu > kBusyPercent) || kept.count(app.name) != 0) continue;
    items.push_back(to_lower(fmt::format("{} {:.0f}% CPU ({})", app.name, std::round(app.cpu),
                                         rule_word(closed_action(app.name, s.config)))));
  }
  return items;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

double round_1(double value) { return std::round(value * 10.0) / 10.0; }

Json hold_object(const Hold& hold) {
  return Json{
      {"created", hold.created},
      {"id", hold.id},
      {"pid", hold.pid ? Json(*hold.pid) : Json(nullptr)},
      {"pid_start", hold.pid_start ? Json(*hold.pid_start) : Json(nullptr)},
      {"reason", hold.reason},
      {"until", hold.until ? Json(*hold.until) : Json(nullptr)},
  };
}

std::string status_text(const EngineState& state) {
  const Headline line = headline_of(state);
  return line.title + " · " + line.detail;
}

AppRule lid_closed_rule(std::string_view app, const Config& config) {
  return action_for(app, config.preset, config.app_rules);
}

Json status_report(const EngineState& s, std::int64_t now_unix) {
  Json holds = Json::array();
  for (const auto& hold : s.holds) holds.push_back(hold_object(hold));
  Json watch_list = Json::array();
  for (const auto& app : s.config.watched_apps) watch_list.push_back(app.name);
  Json watching = Json::array();
  for (const auto& agent : s.agent_watch.agents) {
    watching.push_back(Json{{"name", agent.name},
                            {"working", agent_working(agent, now_unix)},
                            {"cpu_percent", round_1(agent.cpu)},
                            {"idle_minutes", idle_minutes(agent, now_unix)},
                            {"keeps_awake", keeps_awake(agent, s.config)},
                            {"project", agent.project.value_or("")},
                            // What its hooks last said, as in the panel: "waiting" is the
                            // one thing its CPU can never show.
                            {"state", hook_state(agent.state)}});
  }

  Json r{
      {"ok", true},
      {"status", status_text(s)},
      {"keeping_awake", s.keeping_awake},
      {"will_stay_awake_closed", stays_awake(s)},
      {"mode", file_word(s.config.mode)},
      {"preset", file_word(s.config.preset)},
      {"lid_closed", s.lid_closed},
      {"has_lid", s.has_lid},
      {"platform", os::platform_name()},
      {"holds", std::move(holds)},
      {"watch_list", std::move(watch_list)},
      {"watching", std::move(watching)},
      {"apps_using_cpu", app_usage(s, kStatusApps)},
      {"heat", heat_word(s.heat_level)},
  };
  if (s.battery) {
    const BatteryReading& b = *s.battery;
    r["battery"] = Json{{"percent", b.percent}, {"watts", round_1(b.watts)}, {"on_power", b.plugged_in},
                        {"charging", b.charging}};
    const ClosedLidEstimate e = closed_lid_estimate(s);
    if (!b.on_charger() && e.hours) r["hours_left_closed"] = round_1(*e.hours);
  }
  if (s.blocked_by) r["blocked_by"] = *s.blocked_by;
  if (s.setup_error) r["setup_error"] = *s.setup_error;
  if (s.wake_timer.off_in_plan) r["wake_warning"] = kWakeTimersOffText;
  if (auto saving = s.save_failures.warning()) {
    r["warning"] = *saving;
  } else if (s.reserve_warning) {
    r["warning"] = *s.reserve_warning;
  } else if (s.kept_records_warning) {
    r["warning"] = *s.kept_records_warning;
  } else if (s.battery_warning) {
    r["warning"] = *s.battery_warning;
  }
  return r;
}

Json panel_report(const EngineState& s, std::int64_t now_unix, os::Environment& env,
                  const std::filesystem::path& host_file) {
  const Headline line = headline_of(s);
  const ClosedLidEstimate e = closed_lid_estimate(s);

  Json holds = Json::array();
  for (const auto& hold : s.holds) holds.push_back(hold.reason);
  Json agents = Json::array();
  for (const auto& agent : s.agent_watch.agents) {
    agents.push_back(Json{{"id", agent.key},
                          {"name", agent.name},
                          {"working", agent_working(agent, now_unix)},
                          {"keeps", keeps_awake(agent, s.config)},
                          {"instances", agent.instances},
                          {"state", hook_state(agent.state)}});
  }
  Json warnings = Json::array();
  for (const auto* warning : {&s.lid_action_warning, &s.battery_warning, &s.watchdog_warning}) {
    if (*warning) warnings.push_back(**warning);
  }
  if (auto saving = s.save_failures.warning()) warnings.push_back(*saving);
  if (s.reserve_warning) warnings.push_back(*s.reserve_warning);
  if (s.kept_records_warning) warnings.push_back(*s.kept_records_warning);
  const auto line_text = battery_line(s.battery, s.has_lid, e.hours);
  const Config& c = s.config;

  return Json{
      {"ok", true},
      {"keeps", stays_awake(s)},
      {"holding", s.keeping_awake},
      {"headline", line.title},
      {"detail", line.detail},
      {"battery", s.battery ? Json(battery_text(*s.battery, e)) : Json(nullptr)},
      {"modeLine", mode_description(c)},
      {"batteryLine", line_text ? Json(*line_text) : Json(nullptr)},
      {"numbers", s.battery ? battery_numbers(s, *s.battery, e) : Json(nullptr)},
      {"lidClosed", s.lid_closed},
      {"mode", file_word(c.mode)},
      {"alwaysUntil", c.mode == Mode::kOn && c.always_until
                          ? Json(clock_time_text(static_cast<std::int64_t>(*c.always_until)))
                          : Json(nullptr)},
      {"preset", file_word(c.preset)},
      {"snoozed", s.snoozed},
      {"holds", std::move(holds)},
      {"agents", std::move(agents)},
      {"watch", watch_choices(s)},
      {"warnings", std::move(warnings)},
      {"host", host_name(env, host_file)},
      {"checkIn", c.check_in_minutes},
      {"wakeAt", c.wake_at ? Json(clock_time_text(static_cast<std::int64_t>(*c.wake_at))) : Json(nullptr)},
  };
}

Json power_report(const EngineState& s) {
  const bool measured = s.battery && s.battery->discharging();
  const auto busy = busy_suspects(s);
  const bool low_power = s.config.low_power_while_closed;

  Json apps{
      {"id", "apps"},
      {"active", !busy.empty()},
      {"title", busy.empty() ? std::string("No other app is busy") : "Busy apps: " + joined(busy, ", ")},
      {"setting", "preset"},
      {"value", command_name(s.config.preset)},
      {"suggested_value", "max_battery"},
      {"per_app", "lidwarden rule <app> pause"},
  };
  Json saver{
      {"id", "low_power"},
      {"active", !low_power},
      {"title", low_power ? "Power saver turns on with the lid closed" : "Power saver stays off with the lid closed"},
      {"setting", "low_power"},
      {"value", low_power},
      {"suggested_value", "on"},
  };

  return Json{
      {"ok", true},
      {"system_watts", measured ? Json(round_1(s.battery->watts)) : Json(nullptr)},
      {"measured", measured},
      {"source", measured ? "battery discharge" : "unknown on the charger (the battery reports power only while discharging)"},
      {"lid_closed", s.lid_closed},
      {"keeping_awake", s.keeping_awake},
      {"learned_open_watts", optional_number(s.learned.open_watts)},
      {"learned_closed_watts", optional_number(s.learned.closed_watts)},
      {"suspects", Json::array({std::move(apps), std::move(saver)})},
  };
}

Json energy_report(const EngineState& s) { return Json{{"ok", true}, {"apps", app_usage(s, kEnergyApps)}}; }

}  // namespace lw
