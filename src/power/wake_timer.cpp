#include "power/wake_timer.h"

#include <algorithm>
#include <array>

#include "os/os.h"
#include "power/guid.h"

namespace lw {

namespace {
constexpr std::array<std::int64_t, 5> kSteps{3600, 1800, 900, 300, 60};
constexpr std::int64_t kMinimumToWakeAt = 60;
constexpr std::int64_t kStepSlack = 30;
constexpr std::int64_t kMinimumKeep = 50;
constexpr std::int64_t kLongestDelay = 86400;
constexpr std::uint32_t kWakeTimersEnable = 1;
}  // namespace

std::optional<std::int64_t> wanted_wake_delay(const WakeTimerFacts& facts, std::int64_t now) {
  const std::int64_t interval = facts.lid_closed ? std::int64_t{facts.check_in_minutes} * 60 : 0;
  if (!facts.wake_at) {
    if (interval == 0) return std::nullopt;
    return interval;
  }
  // A wake time already past still wakes the laptop, a minute from now.
  const std::int64_t to_wake_at = std::max(static_cast<std::int64_t>(*facts.wake_at) - now, kMinimumToWakeAt);
  if (interval != 0 && interval <= to_wake_at) return interval;
  return to_wake_at;
}

std::int64_t wake_timer_step(std::int64_t wanted) {
  for (const std::int64_t step : kSteps) {
    if (step <= wanted + kStepSlack) return step;
  }
  return kSteps.back();
}

WakeTimerPlan plan_wake_timer(const WakeTimer& timer, const WakeTimerFacts& facts, std::int64_t now) {
  if (facts.keeping_awake || facts.check_in_active) return {WakeTimerMove::kCancel, 0};
  const auto wanted = wanted_wake_delay(facts, now);
  if (!wanted) return {WakeTimerMove::kCancel, 0};
  const std::int64_t delay = wake_timer_step(*wanted);
  // Setting the timer anew on every tick would push the wake ever further away.
  if (timer.armed && now - timer.armed_at < std::max(kMinimumKeep, delay / 4)) return {WakeTimerMove::kKeep, delay};
  return {WakeTimerMove::kSet, delay};
}

std::int64_t wake_due_time(std::int64_t now, std::int64_t seconds) {
  return static_cast<std::int64_t>(os::kUnixEpochAsFileTime) + (now + seconds) * 10'000'000;
}

std::optional<bool> wake_timers_allowed(os::Power& power) {
  const auto plan = power.active_scheme();
  if (!plan) return std::nullopt;
  const auto allows = [&](bool ac) -> std::optional<bool> {
    const auto value = power.read_value(*plan, guids::kSubgroupSleep, guids::kAllowWakeTimers, ac);
    if (!value) return std::nullopt;
    return *value == kWakeTimersEnable;
  };
  const auto status = power.power_status();
  if (status && status->ac_line_status <= 1) return allows(status->ac_line_status == 1);
  const auto ac = allows(true), dc = allows(false);
  if (!ac || !dc) return std::nullopt;
  return *ac && *dc;
}

void cancel_wake_timer(os::Power& power, WakeTimer& timer) {
  if (!timer.armed) return;
  power.cancel_wake_timer();
  timer.armed = false;
}

void arm_wake_timer(os::Power& power, WakeTimer& timer, const WakeTimerFacts& facts, std::int64_t now) {
  WakeTimerPlan plan = plan_wake_timer(timer, facts, now);
  // Looked at while anything wants the timer, so the person hears of it before the lid
  // closes. Windows would take a timer the plan stops and never fire it.
  timer.off_in_plan = (facts.check_in_minutes != 0 || facts.wake_at) && wake_timers_allowed(power) == false;
  if (timer.off_in_plan) plan.move = WakeTimerMove::kCancel;
  switch (plan.move) {
    case WakeTimerMove::kCancel:
      cancel_wake_timer(power, timer);
      return;
    case WakeTimerMove::kKeep:
      return;
    case WakeTimerMove::kSet:
      timer.armed = power.set_wake_timer(wake_due_time(now, std::min(plan.delay, kLongestDelay)));
      timer.armed_at = now;
      return;
  }
}

}  // namespace lw
