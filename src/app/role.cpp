#include "app/role.h"

namespace lw {

Role choose_role(const std::vector<std::string_view>& args_after_program) {
  if (args_after_program.empty()) return Role::kTray;
  const std::string_view first = args_after_program.front();
  if (first == "watchdog") return Role::kWatchdog;
  if (first == "--help" || first == "-h") return Role::kHelp;
  if (first == "--version") return Role::kVersion;
  return Role::kRefused;
}

}  // namespace lw
