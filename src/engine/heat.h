// The heat level of a tick: 0 unknown (no source answers), 1 normal, 2 warm, 3 hot. The
// processor performance limit and the thermal zones come first; the processors' frequency
// limits only where neither answers, since Windows 10 and 11 no longer lower those when
// the laptop runs hot.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os/power.h"

namespace lw {

// From the share of the maximum the firmware allows: below 40 % hot, below 70 % warm,
// otherwise normal. The best-efficiency power mode lowers the limit by itself, so there a
// warm reading counts as normal.
int heat_from_limit(double percent, bool best_efficiency_overlay);

// From the hottest thermal zone that reads between 200 K and 500 K (anything else is no
// reading): from 373.15 K (100 °C) hot, from 363.15 K (90 °C) warm, otherwise normal.
int heat_from_kelvin(const std::vector<double>& zones);

// The hotter of the two counters' readings; 0 (unknown) when neither gives one.
int heat_from_counters(const os::HeatCounters& counters, bool best_efficiency_overlay);

// This tick's reading: the counters, the performance limit taken against the plan's own
// "Maximum processor state" for the source in force; without either, the frequencies.
// The readings land in `room`, kept between ticks, so a warm tick allocates nothing.
// `plain`, when given, gets the reading before the best-efficiency mode's allowance.
struct HeatRoom {
  os::HeatCounters counters;
  std::optional<std::vector<os::ProcessorFrequency>> frequencies;
};
int read_heat(os::Power& power, HeatRoom& room, int* plain = nullptr);
int read_heat(os::Power& power);

// "unknown", "normal", "warm" or "hot".
std::string heat_word(int level);

}  // namespace lw
