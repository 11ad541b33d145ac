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
};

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

// What to do with the timer now: cancel it, leave it as it is, or set it anew.
WakeTimerPlan plan_wake_timer(const WakeTimer& timer, const WakeTimerFacts& facts, std::int64_t now);

// Sets, keeps or cancels the timer on the machine according to the plan.
void arm_wake_timer(os::Power& power, WakeTimer& timer, const WakeTimerFacts& facts, std::int64_t now);

// Cancels the timer if it is armed.
void cancel_wake_timer(os::Power& power, WakeTimer& timer);

}  // namespace lw
