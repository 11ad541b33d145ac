#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "os/os.h"
#include "os/power.h"

namespace lw::os {

// `sysfs_root` is where the battery and processor figures are read; tests give a tree of
// their own. Which processors have frequency figures is looked up again after
// `processors_again_after`.
std::unique_ptr<Power> make_linux_power(const std::string& sysfs_root = "/sys",
                                        std::chrono::milliseconds processors_again_after = std::chrono::minutes(1));

}  // namespace lw::os
