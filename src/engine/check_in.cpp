#include "engine/check_in.h"

#include "engine/engine.h"
#include "power/control.h"
#include "power/markers.h"
#include "power/restore.h"
#include "power/sleep.h"
#include "power/wake_timer.h"

namespace lw {

namespace {

bool wake_time_due(const Config& config, std::int64_t now, std::int64_t slack) {
  return config.wake_at && now + slack >= static_cast<std::int64_t>(*config.wake_at);
}

void start_check_in(Engine& engine, std::int64_t now) {
  EngineState& s = engine.mutable_state();
  PowerContext ctx = engine.power_context();
  const auto refused = start_keep_awake(ctx, s.power, kCheckInReason, s.restore);
  engine.save_record();
  // A refused request skips this check-in; the next wake tries again.
  if (refused) return;
  engine.saved(kHoldFile, write_hold_marker(s.data_dir, now));
  s.check_in = CheckIn{true, now + kCheckInSeconds};
}

void scheduled_wake(Engine& engine) {
  engine.update_config([](Config& c) { c.wake_at.reset(); });
  const auto minutes = static_cast<double>(engine.state().config.wake_for_minutes);
  (void)engine.add_hold(kScheduledWakeReason, minutes, std::nullopt);
}

}  // namespace

void handle_wake(Engine& engine, std::int64_t now) {
  EngineState& s = engine.mutable_state();
  if (!s.woke_this_tick) return;
  cancel_wake_timer(engine.os().power, s.wake_timer);
  if (!s.lid_closed || s.keeping_awake || s.check_in.active) return;
  if (wake_time_due(s.config, now, kScheduledWakeSlack)) {
    scheduled_wake(engine);
  } else if (s.config.wake_at || s.config.check_in_minutes != 0) {
    start_check_in(engine, now);
  }
}

void update_check_in(Engine& engine, std::int64_t now) {
  EngineState& s = engine.mutable_state();
  if (!s.check_in.active) return;
  if (s.keeping_awake) {
    // The keep-awake goes on under the normal rules, on the request already held.
    s.check_in.active = false;
    return;
  }
  if (now < s.check_in.ends) return;
  s.check_in.active = false;
  PowerContext ctx = engine.power_context();
  if (auto message = restore_power(ctx, s.power, s.restore)) {
    s.put_back_pending = true;
    s.put_back_warning = message;
  } else {
    delete_hold_marker(s.data_dir);
  }
  engine.save_record();
  if (s.lid_closed) {
    s.wake_timer.armed = false;  // set afresh, whenever it was set before
    rearm_wake_timer(engine, now);
    sleep_now(engine.os().power, s.power, &engine.log());
  }
}

void reach_wake_time(Engine& engine, std::int64_t now) {
  if (!wake_time_due(engine.state().config, now, 0)) return;
  engine.update_config([](Config& c) { c.wake_at.reset(); });
  const EngineState& s = engine.state();
  if (s.lid_closed && !s.keeping_awake) {
    (void)engine.add_hold(kScheduledWakeReason, static_cast<double>(s.config.wake_for_minutes), std::nullopt);
  }
}

void rearm_wake_timer(Engine& engine, std::int64_t now) {
  EngineState& s = engine.mutable_state();
  const WakeTimerFacts facts{s.keeping_awake, s.check_in.active, s.lid_closed, s.config.check_in_minutes,
                             s.config.wake_at};
  arm_wake_timer(engine.os().power, s.wake_timer, facts, now);
}

}  // namespace lw
