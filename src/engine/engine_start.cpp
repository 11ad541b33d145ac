// The engine's start and its quit: what a run before left changed is put back before
// anything else happens, and at quit everything Lidwarden changed goes back.
#include <fmt/format.h>

#include "app/version.h"
#include "approve/approve.h"
#include "common/paths.h"
#include "engine/commands/queue.h"
#include "engine/engine.h"
#include "engine/session_end.h"
#include "power/markers.h"
#include "power/watchdog_task.h"
#include "settings/files.h"
#include "settings/stale_temps.h"
#include "settings/store.h"

namespace lw {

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
  // 1. The power window (lid switch, session end) and the capabilities.
  {
    os_.power.start_power_window(lid_open_flag_, session_end_handler(os_, state_.data_dir, inbox_, kAppsBackWait, &log_));
    state_.power = power_setup(os_.power);
  }

  // 2. A first snapshot, so every consumer has one before the first tick.
  os_.processes.snapshot_into(state_.snapshot);
  // The person's alone, also where an earlier version left it readable by others.
  prepare_data_dir(state_.data_dir);
  log_.note(fmt::format("Lidwarden {} started (process {})", kAppVersion, os_.processes.own_pid()));
  (void)reserve_.refill();

  // 3-4. Settings, then the safety record over them.
  state_.config =
      load_config_at_start(state_.data_dir, os_.clock.unix_seconds(), state_.config_stamp, state_.toasts);

  // 5. Closed-lid sessions of earlier runs.
  state_.stats = load_stats(state_.data_dir);
  // 6. What the laptop drew in earlier runs.
  state_.learned = load_learned(state_.data_dir);

  // 7. Apps a run that died left slowed or paused go back first.
  throttler_->put_back_leftovers();
  // Half-written files of runs and tool calls killed in the middle of a write.
  for (const std::string_view folder : {std::string_view(), kRequestsFolder, kRepliesFolder}) {
    remove_stale_temps(state_.data_dir / path_from_utf8(folder), os_.processes);
  }
  saved(kTouchedFile, throttler_->save_error());

  // 8. A run that died may have left power settings changed: put them back now.
  // One that can't be read stays as it is, and joins the live record once it can be.
  RestoreFile found = read_restore_file(state_.data_dir);
  state_.restore = std::move(found.record);
  state_.restore_disk = std::move(found.disk);
  if (!state_.restore.empty()) {
    PowerContext ctx = power_context();
    restore_all(ctx, state_.power, state_.restore);
  }
  save_record();

  // 9. A marker left by a run that died is stale: nothing keeps the laptop awake now.
  delete_hold_marker(state_.data_dir);
  note_kept_records();

  // 10. Holds that survived the restart and still hold.
  if (const auto text = read_data_file(state_.data_dir / kRuntimeFile)) {
    const std::int64_t now = os_.clock.unix_seconds();
    for (auto& hold : read_runtime(*text)) {
      if (in_force(hold, now < 0 ? 0 : static_cast<std::uint64_t>(now), os_.processes)) state_.holds.push_back(hold);
    }
  }

  // 11. The lid as the switch last reported it (no report yet counts as open).
  state_.has_lid = state_.power.has_lid;
  state_.lid_closed = state_.has_lid && lid_open_flag_.load() == 0;

  // Approve everything as a run before left it (on until its end comes, or by hand); the
  // outside files' places are settled here, once.
  approve_ = std::make_unique<approve::AutoApprove>(approve::approve_paths(os_.env, state_.data_dir));
  refresh_approve_view();

  // 12. The battery, so the first evaluate knows it.
  state_.battery = read_battery(os_.power);

  // 13. The safety watchdog's task, once: the marker it leaves stops later starts.
  install_watchdog_at_first_start(os_.scheduler, state_.data_dir, os_.clock.unix_seconds());

  // 14. Phone control, for the phones remote.json lists.
  start_phone_control();

  // 15. Pretend the last tick was 10 s ago, so the first pass ticks at once.
  state_.last_tick_monotonic_ms = os_.clock.monotonic_ms() - 10'000;
}

int Engine::quit() {
  log_.note("Quitting: putting back what Lidwarden changed");
  phone_control_.shut_down();
  stop_throttling();
  PowerContext ctx = power_context();
  if (state_.keeping_awake || state_.put_back_pending) {
    // `hold` goes only once the power settings are really back.
    if (!restore_power(ctx, state_.power, state_.restore)) delete_hold_marker(state_.data_dir);
  }
  save_record();
  state_.keeping_awake = false;
  saved(kLearnedFile, save_learned(state_.data_dir, state_.learned));
  // "Until the work finishes" and "for 8 hours" end with the app; "until I turn it off"
  // stays on across restarts.
  approver().restore_on_exit();
  log_.note("Lidwarden stopped");
  return 0;
}

}  // namespace lw
