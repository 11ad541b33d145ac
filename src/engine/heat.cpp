#include "engine/heat.h"

#include <algorithm>

#include "engine/battery.h"
#include "power/guid.h"

namespace lw {
namespace {

constexpr double kLowestKelvin = 200;
constexpr double kHighestKelvin = 500;
constexpr double kWarmKelvin = 363.15;
constexpr double kHotKelvin = 373.15;

// The active plan's "Maximum processor state" for the power source in force.
std::optional<std::uint32_t> plan_processor_cap(os::Power& power) {
  const auto plan = power.active_scheme();
  if (!plan) return std::nullopt;
  const auto status = power.power_status();
  const bool ac = status && status->ac_line_status == 1;
  return power.read_value(*plan, guids::kSubgroupProcessor, guids::kProcessorMaxState, ac);
}

bool best_efficiency(os::Power& power) {
  return power.overlay_supported() && power.actual_overlay() == guids::kBestEfficiencyOverlay;
}

}  // namespace

int heat_from_limit(double percent, bool best_efficiency_overlay) {
  if (!(percent > 0)) return 0;  // no firmware runs a processor at nothing: a bad reading
  const double share = percent / 100.0;
  const int level = share < 0.4 ? 3 : share < 0.7 ? 2 : 1;
  if (best_efficiency_overlay && level == 2) return 1;
  return level;
}

int heat_from_kelvin(const std::vector<double>& zones) {
  int level = 0;
  for (const double k : zones) {
    if (!(k > kLowestKelvin && k < kHighestKelvin)) continue;
    level = std::max(level, k >= kHotKelvin ? 3 : k >= kWarmKelvin ? 2 : 1);
  }
  return level;
}

int heat_from_counters(const os::HeatCounters& counters, bool best_efficiency_overlay) {
  const int limit =
      counters.performance_limit_percent ? heat_from_limit(*counters.performance_limit_percent, best_efficiency_overlay) : 0;
  const int zones = counters.zone_kelvin ? heat_from_kelvin(*counters.zone_kelvin) : 0;
  return std::max(limit, zones);
}

int read_heat(os::Power& power, HeatRoom& room, int* plain) {
  power.heat_counters_into(room.counters);
  os::HeatCounters& counters = room.counters;
  // A plan whose "Maximum processor state" is below 100 % lowers the limit by policy, not
  // by heat: the share counts against that cap.
  if (counters.performance_limit_percent) {
    if (const auto cap = plan_processor_cap(power); cap && *cap > 0 && *cap < 100) {
      counters.performance_limit_percent = std::min(100.0, *counters.performance_limit_percent * 100.0 / *cap);
    }
  }
  // The power mode is asked only when it could change the answer.
  if (const int reading = heat_from_counters(counters, false)) {
    if (plain != nullptr) *plain = reading;
    return reading == 2 && best_efficiency(power) ? heat_from_counters(counters, true) : reading;
  }
  static const std::optional<std::vector<os::ProcessorFrequency>> kNoReading;
  auto& frequencies = room.frequencies;
  if (!frequencies) frequencies.emplace();
  const auto& processors = power.processor_frequencies_into(*frequencies) ? frequencies : kNoReading;
  const int reading = heat_reading(processors, false);
  if (plain != nullptr) *plain = reading;
  if (reading == 2 && best_efficiency(power)) return heat_reading(processors, true);
  return reading;
}

int read_heat(os::Power& power) {
  HeatRoom room;
  return read_heat(power, room);
}

std::string heat_word(int level) {
  switch (level) {
    case 1: return "normal";
    case 2: return "warm";
    case 3: return "hot";
    default: return "unknown";
  }
}

}  // namespace lw
