// The resume timer armed before sleep, so the laptop wakes for a phone check-in or at the
// wake time the user chose. The choice of delay is a pure function; arming applies it.
#pragma once

#include <cstdint>
#include <optional>

#include "os/power.h"

namespace lw {

struct WakeTimer {
  bool armed = false;
  std::int64_t armed_at = 0;  // Unix seconds of the last set
  // Check-ins or a wake time want the timer, but the active plan's "Allow wake timers"
  // keeps it from waking the laptop on the power source in force: it is not set.
  bool off_in_plan = false;
};

// What the menu and the status report say while `off_in_plan` holds.
inline constexpr const char* kWakeTimersOffText =
    "Wake timers are switched off in the power plan, so check-ins and the scheduled wake can't wake the laptop: "
    "turn on Control Panel > Power Options > Change plan settings > Change advanced power settings > Sleep > "
    "Allow wake timers (\"Enable\", on battery and plugged in).";

// What the choice depends on, read from the engine's state and settings.
struct WakeTimerFacts {
  bool keeping_awake = false;
  bool check_in_active = false;
  bool lid_closed = false;
  std::uint32_t check_in_minutes = 0;
  std::optional<std::uint64_t> wake_at;
};

// The delay the timer should get, or nothing when no timer is wanted at all.
std::optional<std::int64_t> wanted_wake_delay(const WakeTimerFacts& facts, std::int64_t now);

// The largest of 3600, 1800, 900, 300 and 60 seconds that the wanted delay plus 30 seconds
// reaches; 60 when it reaches none.
std::int64_t wake_timer_step(std::int64_t wanted);

enum class WakeTimerMove { kCancel, kKeep, kSet };
struct WakeTimerPlan {
  WakeTimerMove move = WakeTimerMove::kCancel;
  std::int64_t delay = 0;  // seconds, for kSet
};

// The due time for `seconds` after `now`, as the timer takes it: an absolute UTC time as a
// Windows file time. A relative one would not count the time asleep and never fire.
std::int64_t wake_due_time(std::int64_t now, std::int64_t seconds);

// Whether the active plan lets this program's timer wake the laptop on the power source in
// force: "Enable" does; "Disable" and "Important wake timers only" (kept for Windows' own
// timers) do not. With the source unknown both values must allow it; nothing when the plan
// can't be read.
std::optional<bool> wake_timers_allowed(os::Power& power);

// What to do with the timer now: cancel it, leave it as it is, or set it anew.
WakeTimerPlan plan_wake_timer(const WakeTimer& timer, const WakeTimerFacts& facts, std::int64_t now);

// Sets, keeps or cancels the timer on the machine according to the plan; while the power
// plan keeps wake timers off it sets none and notes `off_in_plan`.
void arm_wake_timer(os::Power& power, WakeTimer& timer, const WakeTimerFacts& facts, std::int64_t now);

// Cancels the timer if it is armed.
void cancel_wake_timer(os::Power& power, WakeTimer& timer);

}  // namespace lw
