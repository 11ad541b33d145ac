#include "power/watchdog.h"

#include <atomic>

#include "approve/approve.h"
#include "common/json_file.h"
#include "log/event_log.h"
#include "power/control.h"
#include "power/markers.h"
#include "power/restore.h"
#include "settings/files.h"
#include "settings/stale_temps.h"
#include "throttle/throttler.h"

namespace lw {

std::string run_watchdog(os::Os& os, const std::filesystem::path& data_dir) {
  // Lines only when the app was gone: a line for every minute it runs would bury the rest.
  const EventLog::Clock clock = [&os] { return os.clock.unix_seconds(); };
  EventLog log(data_dir, clock, "Watchdog: ");
  // 1. Power setup, as the application does it.
  static std::atomic<std::uint8_t> lid_open_flag{0xFF};
  // The apps a dead application left are put back below, at once; a live one puts back
  // its own.
  os.power.start_power_window(lid_open_flag, [&os, data_dir, clock](os::SessionEnd stage) {
    if (stage != os::SessionEnd::kEnded) return;
    EventLog at_session_end(data_dir, clock, "Watchdog: ");
    session_end_restore(os.power, data_dir, &at_session_end);
  });
  PowerControl control = power_setup(os.power);

  // 2. Alive? Then putting things back is the application's own job.
  const auto heartbeat = read_data_file(data_dir / kAliveFile);
  if (heartbeat_alive(heartbeat, os.clock.unix_seconds(), os.processes)) return "alive";
  // Nothing recorded and nothing running: a laptop where the app was simply never started
  // (or quit normally) says nothing either.
  const auto there = [&data_dir](const char* name) {
    std::error_code ec;
    return std::filesystem::exists(data_dir / name, ec);
  };
  const bool owed = there(kRestoreFile) || there(kTouchedFile) || there(kHoldFile);
  if (owed) log.note("Lidwarden isn't running, and it left things to put back: putting them back");

  // 4. Put back what the dead application recorded: the apps it slowed or paused, then
  // the power settings.
  std::vector<Touched> touched;
  Throttler throttler(os.processes, data_dir, touched);
  throttler.log_to(&log);
  const bool apps_back = throttler.put_back_leftovers();
  // What can be read of the record is put back; a record that cannot be read in full
  // stays as it is for the next run (or is set aside when what is left must be written):
  // deleting it would drop the only note of what to put back.
  RestoreFile found = read_restore_file(data_dir);
  Restore record = found.record;
  if (!record.empty()) {
    PowerContext ctx{os.power, data_dir, &found.disk, &log};
    restore_all(ctx, control, record);
  }
  // Deletes restore.json when nothing is left; a record that cannot be saved stays on
  // disk in its earlier form, and the next run puts back what is still ours of it.
  const bool unread = found.disk.unreadable;
  (void)save_restore(data_dir, record, found.disk);
  delete_hold_marker(data_dir);
  remove_stale_temps(data_dir, os.processes);
  // The approval settings as the application would have put them back at quit.
  approve::AutoApprove(approve::approve_paths(os.env, data_dir)).restore_on_exit();
  // A record set aside earlier may name what nobody could put back.
  const bool all_read = !unread && set_aside_records(data_dir).empty();
  const bool all_back = record.empty() && all_read && apps_back;
  if (owed || !all_back) {
    log.note(all_back ? "Restored: everything Lidwarden changed is back"
                      : "Partly restored: some settings or apps couldn't be put back yet; trying again in a minute");
  }
  return all_back ? "restored" : "partly restored";
}

}  // namespace lw
