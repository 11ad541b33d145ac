// The one logind inhibitor lock Lidwarden holds at a time: "sleep" while it keeps the
// laptop awake, "handle-lid-switch" while closing the lid must do nothing, "idle" while the
// display must stay on. A crashed app's lock dies with its process, so nothing is left to
// undo after a crash.
#pragma once

#include <optional>
#include <string>

#include "os/linux/fd.h"
#include "os/linux/system_bus.h"

namespace lw::os::linux_bus {

struct InhibitWants {
  bool sleep = false;
  bool idle = false;
  bool lid = false;
  bool operator==(const InhibitWants&) const = default;
};

// logind's `what` for these wants, e.g. "sleep:handle-lid-switch"; empty for none.
std::string inhibit_what(const InhibitWants& wants);

class Inhibitor {
 public:
  explicit Inhibitor(SystemBus& bus) : bus_(bus) {}
  // Holds a lock for exactly these wants (none: releases it). A new lock is taken before
  // the old one is closed, so the laptop is never left without one in between. Nothing on
  // success; otherwise the sentence, and the lock held before stays.
  std::optional<std::string> hold(const InhibitWants& wants, const std::string& why);
  const InhibitWants& held() const { return held_; }

 private:
  SystemBus& bus_;
  linux_fd::Fd fd_;
  InhibitWants held_;
};

}  // namespace lw::os::linux_bus
