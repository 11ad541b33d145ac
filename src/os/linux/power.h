#pragma once

#include <memory>

#include "os/os.h"
#include "os/power.h"

namespace lw::os {

std::unique_ptr<Power> make_linux_power();

}  // namespace lw::os
