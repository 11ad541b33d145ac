// The engine's side of app throttling: when the lid-closed measures start, change and end.
#include "engine/engine.h"
#include "throttle/app_classes.h"

namespace lw {

Preset Engine::effective_preset() const {
  return state_.heat_throttling_applied ? Preset::kLongest : state_.config.preset;
}

namespace {

// The processes never touched. Most ticks no hold names a process, and the agents' claimed
// set serves as it is rather than being copied every tick.
const std::unordered_set<std::uint32_t>& exempt_now(const EngineState& s, std::unordered_set<std::uint32_t>& room) {
  const auto held = hold_pids(s.holds);
  if (held.empty()) return s.agent_watch.claimed;
  room = exempt_pids(s.snapshot, s.agent_watch.claimed, held);
  return room;
}

}  // namespace

void Engine::apply_throttling() {
  if (state_.session_ending) return;
  std::unordered_set<std::uint32_t> room;
  throttler_->apply(ThrottleInput{state_.snapshot, exempt_now(state_, room), effective_preset(), state_.config.app_rules,
                                  os_.clock.monotonic_ms()});
  saved(kTouchedFile, throttler_->save_error());
}

void Engine::refresh_throttling() {
  if (state_.session_ending) return;
  const Preset preset = effective_preset();
  PowerContext ctx = power_context();
  set_low_power(ctx, state_.config.low_power_while_closed && preset != Preset::kSpeed, state_.restore);
  save_record();
  std::unordered_set<std::uint32_t> room;
  throttler_->refresh(
      ThrottleInput{state_.snapshot, exempt_now(state_, room), preset, state_.config.app_rules, os_.clock.monotonic_ms()});
  saved(kTouchedFile, throttler_->save_error());
}

void Engine::stop_throttling() {
  put_back_touched();
  if (low_power_recorded(state_.restore)) {
    PowerContext ctx = power_context();
    set_low_power(ctx, false, state_.restore);
    save_record();
  }
}

void Engine::put_back_touched() {
  throttler_->stop(state_.snapshot);
  saved(kTouchedFile, throttler_->save_error());
}

// The heat guard forces the max-battery preset while the laptop is warm with the lid shut,
// and hands the person's preset back once it cooled down or the conditions end.
//
// Forcing max battery turns on the best-efficiency power mode, under which the same heat
// reads as normal: ending the force on that reading would hand the preset back at once
// and force it again five readings later, pausing and resuming apps all night. So once
// forced, the preset stays forced until the heat has read normal for five minutes under
// the mode it was forced with, on the plain scale, without that mode's allowance.
void Engine::heat_throttling(std::int64_t now_unix) {
  const bool shut_awake = state_.lid_closed && state_.keeping_awake;
  if (shut_awake && state_.config.heat_guard) {
    if (state_.heat_level >= 2 && !state_.heat_throttling_applied && state_.config.preset != Preset::kLongest) {
      state_.heat_throttling_applied = true;
      state_.heat_normal_since.reset();
      log_.note("Warm with the lid shut: the heat guard holds apps to the max battery preset");
      refresh_throttling();
    } else if (state_.heat_throttling_applied) {
      if (state_.heat_level >= 2 || state_.heat_plain_reading >= 2) {
        state_.heat_normal_since.reset();
      } else if (!state_.heat_normal_since) {
        state_.heat_normal_since = now_unix;
      } else if (now_unix - *state_.heat_normal_since >= kHeatNormalSeconds) {
        state_.heat_throttling_applied = false;
        state_.heat_normal_since.reset();
        log_.note("Cool again for five minutes: the heat guard hands back the preset");
        refresh_throttling();
      }
    }
  } else if (state_.heat_throttling_applied) {
    state_.heat_throttling_applied = false;
    state_.heat_normal_since.reset();
    if (shut_awake) refresh_throttling();
  }
}

}  // namespace lw
