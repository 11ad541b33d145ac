// A desktop notification waiting to be shown: queued by any engine subsystem, shown after
// the next tick.
#pragma once

#include <string>

namespace lw {

struct Toast {
  std::string title;
  std::string body;
  bool operator==(const Toast&) const = default;
};

}  // namespace lw
