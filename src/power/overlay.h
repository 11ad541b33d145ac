// The power-mode half of low-power mode: best power efficiency while the lid is shut, and
// each mode this program switched put back afterwards. Windows keeps one mode for the
// charger and one for the battery, so each is recorded and put back on its own.
#pragma once

#include "power/control.h"

namespace lw {

// On: switches the power source in force to best power efficiency, recording its mode
// first. Off: puts back every recorded mode that still reads best power efficiency (a
// mode the person chose meanwhile stays, and its entry goes). Without Windows 11's calls
// that name the source, a mode can be read and set only while its source is in force, so
// the other source's entry waits until that source comes into force again.
void set_low_power_overlay(PowerContext& ctx, bool on, Restore& record);

}  // namespace lw
