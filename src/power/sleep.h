// Putting the laptop to sleep on request: the way closing the lid would (sleep or
// hibernate), or on a Modern Standby laptop by turning the display off.
#pragma once

#include "os/power.h"
#include "power/control.h"

namespace lw {

// Asks for sleep now; reports nothing, as a refused sleep leaves nothing to undo. The log
// hears what was asked and whether the system took it.
void sleep_now(os::Power& power, const PowerControl& control, EventLog* log = nullptr);

}  // namespace lw
