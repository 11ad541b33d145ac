// The Windows task scheduler with another program standing in for schtasks.exe, for tests
// that must see exactly what the program wrote.
#pragma once

#include <filesystem>
#include <memory>

#include "os/scheduler.h"

namespace lw::os::win {

std::unique_ptr<TaskScheduler> make_win_scheduler(std::filesystem::path program);

}  // namespace lw::os::win
