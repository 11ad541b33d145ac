// Shows the queued desktop notifications under the program's own identity and icon.
#pragma once

#include <filesystem>
#include <vector>

#include "common/toast.h"
#include "os/desktop.h"

namespace lw {

inline constexpr const char* kAppUserModelId = "Lidwarden.App";
inline constexpr const char* kAppIdKey = "Software\\Classes\\AppUserModelId\\Lidwarden.App";
inline constexpr const char* kIconFile = "icon.png";

// Shows every queued notification in order and leaves the queue empty. Before each one,
// icon.png is drawn when missing and the identity's registry values are written again,
// so a user who deleted them gets them back. Failures lose the notification, nothing more.
void show_toasts(std::vector<Toast>& queue, const std::filesystem::path& data_dir, os::Registry& registry,
                 os::Notifier& notifier);

}  // namespace lw
