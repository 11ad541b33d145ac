// Closing the lid while Lidwarden keeps the laptop awake leaves the session unlocked:
// sleeping on lid close would have locked it (with sign-in on wake), "Do nothing" does not,
// and on Modern Standby laptops the display request also keeps the idle lock away. So the
// session is locked then, unless closing the lid never locked it: the person's own lid
// action was "Do nothing" already before Lidwarden set it, and stays that way in effect.
#pragma once

#include <optional>
#include <string>

#include "os/power.h"
#include "power/control.h"

namespace lw {

// Engine thread, when the lid closes while keeping awake. Nothing when the session is
// locked (or had no need to be); otherwise the notification's body for the person.
std::optional<std::string> lock_for_closed_lid(os::Power& power, const PowerControl& control);

inline constexpr const char* kLockFailedTitle = "Lidwarden couldn't lock your session";

}  // namespace lw
