#include "power/watchdog.h"

#include "common/json_file.h"
#include "engine/markers.h"

namespace lw {

std::string run_watchdog(os::Os& os, const std::filesystem::path& data_dir) {
  // 1. Power setup joins here with power control.
  // 2. Alive? Then it is the application's job, not ours.
  const auto heartbeat = read_file(data_dir / kAliveFile);
  if (heartbeat_alive(heartbeat, os.clock.unix_seconds(), os.processes)) return "alive";
  // 4. Put everything back: touched apps and the restore record join with their
  // subsystems; the hold marker goes now.
  delete_hold_marker(data_dir);
  return "restored";
}

}  // namespace lw
