// Which of its two roles the executable plays.
#pragma once

#include <string_view>
#include <vector>

namespace lw {

enum class Role { kTray, kWatchdog };

// Only the first argument after the program path counts, and only the exact word
// "watchdog" selects the watchdog check.
Role choose_role(const std::vector<std::string_view>& args_after_program);

}  // namespace lw
