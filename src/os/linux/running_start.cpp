// Kept out of the backend's file: the companion tool asks whether the app still runs, and
// must not link the backend (and the D-Bus library behind its notifier) for that.
#include "os/linux/proc_stat.h"
#include "os/os.h"

namespace lw::os {

std::optional<FileTime> real_running_start(std::uint32_t pid) { return linux_proc::running_start(pid); }

}  // namespace lw::os
