#include "os/linux/inhibitor.h"

#include <utility>

namespace lw::os::linux_bus {

std::string inhibit_what(const InhibitWants& wants) {
  std::string what;
  const auto add = [&what](bool on, const char* word) {
    if (!on) return;
    if (!what.empty()) what += ':';
    what += word;
  };
  add(wants.sleep, "sleep");
  add(wants.idle, "idle");
  add(wants.lid, "handle-lid-switch");
  return what;
}

std::optional<std::string> Inhibitor::hold(const InhibitWants& wants, const std::string& why) {
  if (wants == held_ && (fd_ || wants == InhibitWants{})) return std::nullopt;
  const std::string what = inhibit_what(wants);
  if (what.empty()) {
    fd_.reset();
    held_ = wants;
    return std::nullopt;
  }
  auto lock = bus_.inhibit(what, "Lidwarden", why, "block");
  if (!lock) return lock.error();
  fd_ = std::move(lock.value());  // the old lock closes only now
  held_ = wants;
  return std::nullopt;
}

}  // namespace lw::os::linux_bus
