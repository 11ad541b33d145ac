// Power management on Windows: keep-awake requests, power plans and their overlay, the
// lid switch and the end of the session.
#pragma once

#include <memory>

#include "os/power.h"

namespace lw::os::win {

std::unique_ptr<Power> make_win_power();

}  // namespace lw::os::win
