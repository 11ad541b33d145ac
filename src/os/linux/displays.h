// External displays as the kernel's DRM connectors show them in sysfs.
#pragma once

#include <optional>
#include <string>

namespace lw::os::linux_sysfs {

// True when a connector other than the built-in panel's (eDP, LVDS, DSI) is connected and
// not switched off; false when only the built-in panel is; nothing when the kernel shows
// no DRM connectors at all. `sysfs_root` is "/sys" outside tests.
std::optional<bool> external_display_connected(const std::string& sysfs_root);

}  // namespace lw::os::linux_sysfs
