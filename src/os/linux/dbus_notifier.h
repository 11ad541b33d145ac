// Freedesktop notifications: one Notify call to the notification service on the session
// bus, through libdbus.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "os/desktop.h"

namespace lw::os {

// Where the session bus listens: `env_address` (DBUS_SESSION_BUS_ADDRESS) when set and
// not empty, else the socket "bus" in `runtime_dir` (XDG_RUNTIME_DIR) when it is there.
// Nothing otherwise: no bus is ever started for us.
std::optional<std::string> session_bus_address(const std::optional<std::string>& env_address,
                                               const std::optional<std::string>& runtime_dir);

// Notifications through the bus at `bus_address`, or, when nothing is given, through the
// session bus found from the environment at each connection attempt.
std::unique_ptr<Notifier> make_dbus_notifier(std::optional<std::string> bus_address);

}  // namespace lw::os
