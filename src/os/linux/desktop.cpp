// Linux has no registry: every write is refused and nothing is ever found.
// Notifications: the freedesktop notification service on the session bus.
#include "os/linux/desktop.h"

#include <utility>

#include "os/linux/dbus_notifier.h"

namespace lw::os {
namespace {

class NoRegistry : public Registry {
 public:
  bool set_string(const std::string&, const std::string&, const std::string&) override { return false; }
  std::optional<std::string> get_string(const std::string&, const std::string&) override { return std::nullopt; }
  bool delete_value(const std::string&, const std::string&) override { return false; }
};

}  // namespace

std::unique_ptr<Registry> make_linux_registry() { return std::make_unique<NoRegistry>(); }
std::unique_ptr<Notifier> make_linux_notifier(std::optional<std::string> bus_address) {
  return make_dbus_notifier(std::move(bus_address));
}

}  // namespace lw::os
