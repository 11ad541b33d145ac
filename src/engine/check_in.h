// What happens around the laptop's sleep: noticing it woke, the short phone check-in after
// a wake, the scheduled wake, and keeping the resume timer in step with the state. The
// engine's tick calls these in order; they work through the engine's own operations.
#pragma once

#include <cstdint>

namespace lw {

class Engine;

// The check-in in progress: awake for a short while after a wake so the phone relay can
// pick up a command, then back to sleep.
struct CheckIn {
  bool active = false;
  std::int64_t ends = 0;  // Unix seconds
};

inline constexpr const char* kCheckInReason = "Checking for phone commands";
inline constexpr const char* kScheduledWakeReason = "Scheduled wake";
inline constexpr std::int64_t kCheckInSeconds = 25;
// A wake this close to the wake time counts as the scheduled wake itself.
inline constexpr std::int64_t kScheduledWakeSlack = 90;

// After a wake noticed by this tick: cancels the timer, then with the lid shut and nothing
// keeping the laptop awake starts a check-in or turns the wake time into a hold.
void handle_wake(Engine& engine, std::int64_t now);

// Ends the check-in when something else now keeps the laptop awake (nothing is put back),
// or once its time is up (power put back, timer re-armed, sleep asked with the lid shut).
void update_check_in(Engine& engine, std::int64_t now);

// The wake time reached while the laptop was awake anyway: cleared, and with the lid shut
// and nothing keeping the laptop awake, it becomes a hold.
void reach_wake_time(Engine& engine, std::int64_t now);

// Sets, keeps or cancels the resume timer for the engine's current state.
void rearm_wake_timer(Engine& engine, std::int64_t now);

}  // namespace lw
