#include "os/start_menu.h"

namespace lw::os {

// The desktop entry the package installs stands in for it on Linux.
std::optional<std::filesystem::path> start_menu_shortcut_path() { return std::nullopt; }

std::optional<std::string> make_start_menu_shortcut(const std::filesystem::path&, const std::string&) {
  return "there is no Start menu on this system";
}

}  // namespace lw::os
