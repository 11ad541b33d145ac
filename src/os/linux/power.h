#pragma once

#include <memory>
#include <string>

#include "os/os.h"
#include "os/power.h"

namespace lw::os {

// `sysfs_root` is where the battery and processor figures are read; tests give a tree of
// their own.
std::unique_ptr<Power> make_linux_power(const std::string& sysfs_root = "/sys");

}  // namespace lw::os
