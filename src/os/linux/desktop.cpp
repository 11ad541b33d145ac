// Notifications: the freedesktop notification service on the session bus. (The registry
// Linux offers, the Run key as autostart entries, is in autostart.cpp.)
#include "os/linux/desktop.h"

#include <utility>

#include "os/linux/dbus_notifier.h"

namespace lw::os {

std::unique_ptr<Notifier> make_linux_notifier(std::optional<std::string> bus_address) {
  return make_dbus_notifier(std::move(bus_address));
}

}  // namespace lw::os
