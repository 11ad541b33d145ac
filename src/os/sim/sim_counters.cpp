// The simulated laptop's performance counters: "performance_counters".
#include <algorithm>

#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

namespace lw::os {
namespace {

// The active plan's "processor_max_state" for the power source in force, where it has one.
std::optional<double> plan_max_state(const OrderedJson& doc) {
  const OrderedJson* power = get_member(doc, "power");
  const auto active = power ? get_string(*power, "active_plan") : std::nullopt;
  const OrderedJson* plans = power ? get_member(*power, "plans") : nullptr;
  if (!active || plans == nullptr || !plans->is_array()) return std::nullopt;
  const OrderedJson* battery = get_member(doc, "battery");
  const bool ac = battery != nullptr && get_number(*battery, "ac_line_status") == 1.0;
  for (const auto& plan : *plans) {
    if (get_string(plan, "guid") != active) continue;
    const OrderedJson* settings = get_member(plan, "settings");
    const OrderedJson* entry = settings ? get_member(*settings, "processor_max_state") : nullptr;
    return entry ? get_number(*entry, ac ? "ac" : "dc") : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

HeatCounters sim_heat_counters(const OrderedJson& doc) {
  HeatCounters counters;
  const OrderedJson* section = get_member(doc, "performance_counters");
  if (section == nullptr || get_bool(*section, "query_fails").value_or(false)) return counters;
  // As on Windows, the counter shows the plan's own cap too, whichever is lower.
  if (const auto firmware = get_number(*section, "performance_limit_percent")) {
    counters.performance_limit_percent = std::min(*firmware, plan_max_state(doc).value_or(100.0));
  }
  const OrderedJson* zones = get_member(*section, "thermal_zones");
  if (zones == nullptr || !zones->is_array()) return counters;
  std::vector<double> kelvin;
  for (const auto& zone : *zones) {
    if (const auto k = get_number(zone, "kelvin")) kelvin.push_back(*k);
  }
  // A machine without thermal zones has no such counter at all.
  if (!kelvin.empty()) counters.zone_kelvin = std::move(kelvin);
  return counters;
}

}  // namespace lw::os
