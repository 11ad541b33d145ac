// Linux desktops show a program's notifications under the name it sends with each one:
// there is no shortcut to make.
#include "os/shortcut.h"

namespace lw::os {

std::optional<std::string> ensure_app_shortcut(const std::filesystem::path&, const std::string&,
                                               const std::filesystem::path&) {
  return std::nullopt;
}

bool remove_app_shortcut(const std::filesystem::path&, const std::string&) { return false; }

std::optional<ShortcutInfo> read_app_shortcut(const std::filesystem::path&) { return std::nullopt; }

}  // namespace lw::os
