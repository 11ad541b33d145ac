// The power settings as the log names them: plans and power modes by their Windows names
// where they are Windows' own, lid actions and timeouts in words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/power.h"

namespace lw {

// "Balanced", "Power saver", "High performance", else the GUID's text.
std::string plan_words(std::string_view guid_text);
// "Do nothing", "Sleep", "Hibernate", "Shut down", else the number.
std::string lid_action_words(std::uint32_t action);
// "never", or "15 min", "90 s".
std::string timeout_words(std::uint32_t seconds);
// "Best power efficiency", "Balanced" (no overlay), "Best performance", "Better battery",
// else the GUID's text.
std::string power_mode_words(const os::Guid& overlay);

}  // namespace lw
