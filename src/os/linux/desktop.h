// Notifications go to the desktop's notification service.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "os/desktop.h"

namespace lw::os {

// Freedesktop notifications on the session bus; `bus_address` names another bus (tests).
// Without a bus every notification is refused at once, and the program carries on.
std::unique_ptr<Notifier> make_linux_notifier(std::optional<std::string> bus_address = std::nullopt);

}  // namespace lw::os
