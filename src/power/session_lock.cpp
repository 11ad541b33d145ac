#include "power/session_lock.h"

namespace lw {

std::optional<std::string> lock_for_closed_lid(os::Power& power, const PowerControl& control) {
  if (control.lid_was_do_nothing) return std::nullopt;
  if (power.lock_session()) return std::nullopt;
  return "The lid closed while Lidwarden keeps the laptop awake, but the session didn't lock: whoever opens "
         "the lid sees your desktop.";
}

}  // namespace lw
