#include "engine/model_fill.h"

#include <algorithm>
#include <set>

#include "engine/battery.h"
#include "engine/decision.h"
#include "engine/sessions.h"

namespace lw {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// One row per agent key: detection may list a key twice (an agent that is also a watched
// app); the first, most recently active one speaks for it.
std::vector<AgentRow> agent_rows(const std::vector<AgentStatus>& agents, const Config& config, std::uint64_t now) {
  std::vector<AgentRow> rows;
  std::set<std::string> seen;
  for (const AgentStatus& agent : agents) {
    if (!seen.insert(agent.key).second) continue;
    AgentRow row;
    row.key = agent.key;
    row.name = agent.name;
    if (agent.last_active != 0) row.idle_minutes = now > agent.last_active ? (now - agent.last_active) / 60 : 0;
    if (agent.project && !agent.project->empty()) row.project = agent.project;
    row.working = agent_active(agent, now);
    row.keeps = !contains(config.track_only, agent.key);
    row.hook_state = agent.state;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<WatchChoice> watch_choices(const Config& config, const std::vector<WatchSuggestion>& suggestions) {
  std::vector<WatchChoice> choices;
  for (const WatchedApp& app : config.watched_apps) choices.push_back({app.id, app.name, true});
  for (const WatchSuggestion& s : suggestions) {
    const bool watched = std::any_of(config.watched_apps.begin(), config.watched_apps.end(),
                                     [&](const WatchedApp& app) { return app.id == s.id; });
    if (!watched) choices.push_back({s.id, s.name, false});
  }
  return choices;
}

// Offered while the floor could stop (or has stopped) keeping awake and nothing else lifts it.
bool below_limit_offered(const EngineState& state) {
  const std::uint32_t floor = state.config.battery_floor;
  if (floor == 0 || state.battery_floor_override || !state.battery || state.battery->on_charger()) return false;
  const std::uint64_t limit = state.battery_floor_latch ? std::uint64_t{floor} + 3 : floor;
  return state.battery->percent <= limit;
}

}  // namespace

MenuModel make_menu_model(const EngineState& state, std::int64_t now) {
  const std::uint64_t now_unix = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  const Config& config = state.config;
  MenuModel model;
  if (config.mode == Mode::kOn) model.always_until = config.always_until;
  model.wake_at = config.wake_at;
  model.recent_sessions = recent_session_rows(state.stats, now);

  // A check-in holds the laptop awake on its own request, and reads as such.
  const bool checking = state.check_in.active && !state.keeping_awake;
  const Headline line = headline(HeadlineFacts{
      state.has_lid, state.lid_closed, state.keeping_awake || checking, state.snoozed, config.mode,
      state.setup_error, state.blocked_by,
      checking ? std::optional<std::string>(kCheckInReason) : state.awake_reason});
  model.headline_title = line.title;
  model.headline_detail = line.detail;
  model.mode_description = mode_description(config);

  model.agents = agent_rows(state.agent_watch.agents, config, now_unix);
  for (const Hold& hold : state.holds) model.holds.push_back({hold.id, hold.reason, hold.until});
  model.ntfy_topic = config.ntfy_topic;
  model.watch_choices = watch_choices(config, state.watch_suggestions);

  model.battery_line =
      battery_line(state.battery, state.has_lid,
                   closed_lid_hours(state.battery, config.battery_floor,
                                    closed_lid_watts(state.learned, state.battery, state.lid_closed,
                                                     state.keeping_awake)));
  if (state.lid_action_warning) {
    model.warning = state.lid_action_warning;
  } else if (auto saving = state.save_failures.warning()) {
    model.warning = std::move(saving);
  } else if (state.reserve_warning) {
    model.warning = state.reserve_warning;
  } else if (state.kept_records_warning) {
    model.warning = state.kept_records_warning;
  } else if (state.watchdog_warning) {
    model.warning = state.watchdog_warning;
  } else if (state.battery_warning) {
    model.warning = state.battery_warning;
  }

  model.battery_floor = config.battery_floor;
  model.quiet_minutes = config.quiet_minutes;
  model.check_in_minutes = config.check_in_minutes;
  if (state.wake_timer.off_in_plan) model.wake_timers_off = kWakeTimersOffText;
  model.awake = state.keeping_awake && !state.setup_error && !state.blocked_by;
  model.sleep_now_offered = state.keeping_awake;
  model.low_power_while_closed = config.low_power_while_closed;
  model.sleep_when_done = config.sleep_when_done;
  model.notify_done = config.notify_done;
  model.only_on_power = config.only_on_power;
  model.heat_guard = config.heat_guard;
  model.heat_unknown = config.heat_guard && state.heat_level == 0;
  model.count_claude_app = config.count_claude_app;
  model.open_at_login = config.open_at_login;
  model.below_limit_offered = below_limit_offered(state);
  model.snoozed = state.snoozed;
  if (state.keeping_awake) {
    model.icon_state = 1;
  } else if ((state.blocked_by || state.setup_error) && config.mode != Mode::kOff) {
    model.icon_state = 2;
  } else {
    model.icon_state = 0;
  }
  model.mode = config.mode;
  model.preset = config.preset;
  model.wake_count = state.wake_count;
  model.approve_on = state.approve_on;
  model.approve_status = state.approve_status;
  model.approve_confirm_pending = state.approve_confirm_pending;
  // Apps are put back at every tick once the lid opens or nothing keeps awake: those
  // listed then could not be put back yet.
  if (!(state.lid_closed && state.keeping_awake)) {
    for (const auto& t : state.touched) model.unrestored.push_back(touched_row(t));
  }
  model.phones = state.phones;
  model.phone_control_on = state.phone_control_on;
  model.relay_status = state.relay_status;
  return model;
}

}  // namespace lw
