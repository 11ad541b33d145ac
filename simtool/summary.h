// Texts that tell people what the app did to the simulated laptop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/json_file.h"

namespace lw::simtool {

// The creation time of a running process, nothing when the pid runs nothing: tells
// whether the app that showed the tray still runs.
using RunningStart = std::function<std::optional<std::uint64_t>(std::uint32_t pid)>;

// Lid, battery, clock (`now_unix` is the simulated time), the tool's agents, then what
// the app wrote back: tray icon and tooltip (none once the app that showed them has
// ended), power requests, the lid-close action of each plan, the power mode, sleep
// requests, the wake timer and the latest notifications.
std::string summary_text(const OrderedJson& doc, std::int64_t now_unix, const RunningStart& running_start);

// The menu the app installed, one entry a line, with the ids `click` takes.
std::string menu_text(const OrderedJson& doc, const RunningStart& running_start);

}  // namespace lw::simtool
