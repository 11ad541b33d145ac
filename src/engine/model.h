// The snapshot the UI thread renders. The engine builds a fresh one after every loop pass
// that changed something; the UI never looks at engine state directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "procs/agents.h"
#include "settings/config.h"

namespace lw {

// One detected agent, as the "Apps and Agents" submenu lists it.
struct AgentRow {
  std::string key;
  std::string name;
  // Whole minutes since the last activity; absent when it was never active.
  std::optional<std::uint64_t> idle_minutes;
  std::optional<std::string> project;  // absent when empty
  bool working = false;                // last activity under 20 seconds ago
  bool keeps = true;                   // key not in trackOnly
  std::optional<HookState> hook_state;
  bool operator==(const AgentRow&) const = default;
};

struct HoldRow {
  std::string id;
  std::string reason;
  std::optional<std::uint64_t> until;
  bool operator==(const HoldRow&) const = default;
};

// An app the user may watch: the watched ones first (on), then busy apps not watched (off).
struct WatchChoice {
  std::string id;
  std::string name;
  bool watched = false;
  bool operator==(const WatchChoice&) const = default;
};

struct PhoneRow {
  std::string id;
  std::string name;
  std::optional<std::int64_t> last_used;  // Unix seconds
  bool operator==(const PhoneRow&) const = default;
};

struct MenuModel {
  std::optional<std::uint64_t> always_until;  // only while the mode is on
  std::optional<std::uint64_t> wake_at;
  std::string headline_title;
  std::string headline_detail;
  std::string mode_description;  // carried for other readers; the menu does not show it
  std::vector<AgentRow> agents;  // first occurrence of each key
  std::vector<HoldRow> holds;
  std::string ntfy_topic;  // empty: phone alerts off
  // The last closed-lid sessions, newest first, at most 5.
  std::vector<std::string> recent_sessions;
  std::vector<WatchChoice> watch_choices;
  // "{app} (pid {}, slowed|paused)" per app not put back; only while the lid is open or
  // the laptop is not kept awake.
  std::vector<std::string> unrestored;
  std::vector<PhoneRow> phones;
  // "80% · about 6 h with the lid closed"; absent without a battery reading.
  std::optional<std::string> battery_line;
  // The first set warning: lid action, then watchdog, then battery.
  std::optional<std::string> warning;
  std::optional<std::string> relay_status;
  std::optional<std::string> approve_status;
  // Why check-ins and the scheduled wake can't wake the laptop, while the power plan keeps
  // wake timers off.
  std::optional<std::string> wake_timers_off;
  std::uint32_t battery_floor = 15;
  std::uint32_t quiet_minutes = 5;
  std::uint32_t check_in_minutes = 0;
  // The headline's awake flag: keeping awake with no setup error and no blocked-by reason.
  bool awake = false;
  bool sleep_now_offered = false;  // while the program keeps the laptop awake
  bool low_power_while_closed = true;
  bool sleep_when_done = true;
  bool notify_done = true;
  bool only_on_power = false;
  bool heat_guard = true;
  bool heat_unknown = false;  // the heat guard is on but no source gives a heat reading
  bool count_claude_app = true;
  bool open_at_login = false;
  bool below_limit_offered = false;  // "Keep going below the limit this time"
  bool phone_control_on = false;
  bool snoozed = false;
  bool approve_on = false;
  bool approve_confirm_pending = false;
  // 1 while keeping awake; 2 when something blocks it or setup failed; otherwise 0.
  int icon_state = 0;
  Mode mode = Mode::kAuto;
  Preset preset = Preset::kBalanced;
  std::uint64_t wake_count = 0;
  bool operator==(const MenuModel&) const = default;
};

}  // namespace lw
