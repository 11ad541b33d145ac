#include "os/linux/displays.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace lw::os::linux_sysfs {
namespace {

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// "card0-eDP-1" → "eDP"; the panels a laptop has built in.
bool built_in(const std::string& connector) {
  const auto dash = connector.find('-');
  if (dash == std::string::npos) return false;
  const std::string kind = connector.substr(dash + 1);
  return kind.starts_with("eDP") || kind.starts_with("LVDS") || kind.starts_with("DSI");
}

}  // namespace

std::optional<bool> external_display_connected(const std::string& sysfs_root) {
  std::error_code error;
  std::filesystem::directory_iterator it(std::filesystem::path(sysfs_root) / "class" / "drm", error);
  if (error) return std::nullopt;
  bool any_connector = false;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // Connectors are "card<N>-<kind>-<M>"; the cards and render nodes have no dash.
    if (!name.starts_with("card") || name.find('-') == std::string::npos) continue;
    any_connector = true;
    if (built_in(name) || first_line(entry.path() / "status") != "connected") continue;
    // A connected screen the desktop switched off does not count.
    const std::string enabled = first_line(entry.path() / "enabled");
    if (enabled.empty() || enabled == "enabled") return true;
  }
  if (!any_connector) return std::nullopt;
  return false;
}

}  // namespace lw::os::linux_sysfs
