#include "power/watchdog.h"

#include <atomic>

#include "approve/approve.h"
#include "common/json_file.h"
#include "power/control.h"
#include "power/markers.h"
#include "power/restore.h"
#include "settings/files.h"
#include "settings/stale_temps.h"
#include "throttle/throttler.h"

namespace lw {

std::string run_watchdog(os::Os& os, const std::filesystem::path& data_dir) {
  // 1. Power setup, as the application does it.
  static std::atomic<std::uint8_t> lid_open_flag{0xFF};
  // The apps a dead application left are put back below, at once; a live one puts back
  // its own.
  os.power.start_power_window(lid_open_flag, [&os, data_dir](os::SessionEnd stage) {
    if (stage == os::SessionEnd::kEnded) session_end_restore(os.power, data_dir);
  });
  PowerControl control = power_setup(os.power);

  // 2. Alive? Then putting things back is the application's own job.
  const auto heartbeat = read_data_file(data_dir / kAliveFile);
  if (heartbeat_alive(heartbeat, os.clock.unix_seconds(), os.processes)) return "alive";

  // 4. Put back what the dead application recorded: the apps it slowed or paused, then
  // the power settings.
  std::vector<Touched> touched;
  Throttler throttler(os.processes, data_dir, touched);
  const bool apps_back = throttler.put_back_leftovers();
  // What can be read of the record is put back; a record that cannot be read in full
  // stays as it is for the next run (or is set aside when what is left must be written):
  // deleting it would drop the only note of what to put back.
  RestoreFile found = read_restore_file(data_dir);
  Restore record = found.record;
  if (!record.empty()) {
    PowerContext ctx{os.power, data_dir, &found.disk};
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
  return record.empty() && all_read && apps_back ? "restored" : "partly restored";
}

}  // namespace lw
