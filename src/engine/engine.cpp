#include "engine/engine.h"

#include <system_error>

#include "engine/markers.h"

namespace lw {

Engine::Engine(os::Os& os, std::filesystem::path data_dir, Channel<EngineMessage>& inbox,
               Cell<MenuModel>& model_cell)
    : os_(os), inbox_(inbox), model_cell_(model_cell) {
  state_.data_dir = std::move(data_dir);
}

void Engine::start_up() {
  // Each subsystem slots its step in here, in this order:
  //  1. power thread and capabilities            9. delete the hold marker
  //  2. first process snapshot; data directory  10. holds from runtime.json
  //  3. config.json                              11. lid present and closed
  //  4. safety.json                              12. battery
  //  5. stats.json                               13. watchdog task at first start
  //  6. learned.json                             14. phone relay
  //  7. touched.json put back                    15. first tick due at once
  //  8. restore.json put back
  std::error_code ignored;
  std::filesystem::create_directories(state_.data_dir, ignored);

  // 9. A marker left by a run that died is stale: nothing keeps the laptop awake now.
  delete_hold_marker(state_.data_dir);

  // 15. Pretend the last tick was 10 s ago, so the first pass ticks at once.
  state_.last_tick_monotonic_ms = os_.clock.monotonic_ms() - 10'000;
}

bool Engine::run_pass(std::chrono::milliseconds wait) {
  bool changed = false;
  bool quit_requested = false;

  // 1-2. One message at most per pass.
  if (auto message = inbox_.receive(wait)) {
    handle(*message, quit_requested);
    changed = true;
  }
  if (quit_requested) {
    quit();
    return true;
  }

  // 3. The request folder joins here.

  // 4. Tick when 2 whole seconds passed on the monotonic clock.
  const std::int64_t now_ms = os_.clock.monotonic_ms();
  if (now_ms - state_.last_tick_monotonic_ms >= kTickSpacingMs) {
    state_.last_tick_monotonic_ms = now_ms;
    tick(os_.clock.unix_seconds());
    after_tick();
    changed = true;
  }

  // 5. Publish only after a pass that did something.
  if (changed) publish();
  return false;
}

void Engine::tick(std::int64_t now_unix) {
  // 1. A gap of 46 s or more between ticks means the machine slept in between.
  ++state_.tick_count;
  state_.woke_this_tick = false;
  if (state_.last_tick_unix && now_unix - *state_.last_tick_unix >= kSleepGapSeconds) {
    state_.snoozed = false;
    ++state_.wake_count;
    state_.woke_this_tick = true;
  }
  state_.last_tick_unix = now_unix;

  // 2-16 join here with their subsystems.

  // 17. Heartbeat for the watchdog.
  write_heartbeat(state_.data_dir, now_unix, os_.processes.own_pid(), os_.processes.own_start());

  // 18-20 join here.
}

void Engine::after_tick() {
  // Showing toasts arrives with notifications; until then the queue keeps them.
}

int Engine::quit() {
  // The quit sequence: phone relay stopped, throttled apps and power settings put back,
  // learned draw saved, approval settings put back. Each step joins with its subsystem;
  // `hold` goes only once the power settings are back.
  state_.keeping_awake = false;
  return 0;
}

void Engine::run_forever() {
  os::set_thread_name("lidwarden-engine");
  start_up();
  while (!run_pass(kMaxWait)) {
  }
  os::end_process(0);
}

void Engine::queue_toast(std::string title, std::string body) {
  state_.toasts.push_back(Toast{std::move(title), std::move(body)});
}

void Engine::handle(const EngineMessage& message, bool& quit_requested) {
  if (std::holds_alternative<QuitMessage>(message)) {
    quit_requested = true;
    return;
  }
  handle_action(std::get<UiActionMessage>(message).action);
}

void Engine::handle_action(const UiAction& action) {
  // Each action's effect arrives with the subsystem it belongs to.
  (void)action;
}

MenuModel Engine::build_model() const {
  MenuModel model;
  model.awake = state_.keeping_awake;
  model.snoozed = state_.snoozed;
  model.wake_count = state_.wake_count;
  if (state_.lid_action_warning) {
    model.warning = state_.lid_action_warning;
  } else if (state_.watchdog_warning) {
    model.warning = state_.watchdog_warning;
  } else if (state_.battery_warning) {
    model.warning = state_.battery_warning;
  }
  model.icon_state = state_.keeping_awake ? 1 : 0;
  return model;
}

void Engine::publish() {
  model_cell_.put(build_model());
  os_.ui.post_model_changed();
}

}  // namespace lw
