// The companion tool's way to the systemd user units and autostart entries, without the
// rest of the Linux machine (whose notifications would load D-Bus at every start).
#include "os/linux/self_start.h"

namespace lw::os {
namespace {

class RealEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) override { return real_env(name); }
};

Environment& real_environment() {
  static RealEnvironment env;
  return env;
}

}  // namespace

std::unique_ptr<TaskScheduler> make_native_scheduler() {
  return linux_start::make_systemd_scheduler(real_environment());
}

std::unique_ptr<Registry> make_native_registry() { return linux_start::make_autostart_registry(real_environment()); }

}  // namespace lw::os
