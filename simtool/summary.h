// Texts that tell people what the app did to the simulated laptop.
#pragma once

#include <cstdint>
#include <string>

#include "common/json_file.h"

namespace lw::simtool {

// Lid, battery, clock (`now_unix` is the simulated time), the tool's agents, then what
// the app wrote back: tray icon and tooltip, power requests, the lid-close action of each
// plan, sleep requests, the wake timer and the latest notifications.
std::string summary_text(const OrderedJson& doc, std::int64_t now_unix);

// The menu the app installed, one entry a line, with the ids `click` takes.
std::string menu_text(const OrderedJson& doc);

}  // namespace lw::simtool
