// The tray role: single instance, the shared objects, the engine thread, the UI loop.
#pragma once

#include "os/os.h"

namespace lw {

// Never returns in the tray application; returns the exit code when another instance
// already runs (0) or the engine thread cannot start.
int run_tray(os::Backend& backend);

}  // namespace lw
