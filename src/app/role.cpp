#include "app/role.h"

namespace lw {

Role choose_role(const std::vector<std::string_view>& args_after_program) {
  if (args_after_program.empty()) return Role::kTray;
  const std::string_view first = args_after_program.front();
  if (first == "watchdog") return Role::kWatchdog;
  // COM starts the program this way for a click on one of its notifications while it was
  // not running: the tray starts, and the click arrives once it is up.
  if (first == "-Embedding" || first == "/Embedding") return Role::kTray;
  if (first == "--help" || first == "-h") return Role::kHelp;
  if (first == "--version") return Role::kVersion;
  return Role::kRefused;
}

}  // namespace lw
