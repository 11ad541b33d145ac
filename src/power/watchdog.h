// The crash-recovery check run every minute by the scheduled task: if the tray
// application's heartbeat is stale, put back what it changed.
#pragma once

#include <filesystem>
#include <string>

#include "os/os.h"

namespace lw {

// Decides aliveness, puts back when dead, and returns the word to print: "alive",
// "restored" or "partly restored".
std::string run_watchdog(os::Os& os, const std::filesystem::path& data_dir);

}  // namespace lw
