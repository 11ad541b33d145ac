#include "app/role.h"

namespace lw {

Role choose_role(const std::vector<std::string_view>& args_after_program) {
  if (!args_after_program.empty() && args_after_program.front() == "watchdog") return Role::kWatchdog;
  return Role::kTray;
}

}  // namespace lw
