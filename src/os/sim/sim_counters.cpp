// The simulated laptop's performance counters: "performance_counters".
#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

namespace lw::os {

HeatCounters sim_heat_counters(const OrderedJson& doc) {
  HeatCounters counters;
  const OrderedJson* section = get_member(doc, "performance_counters");
  if (section == nullptr || get_bool(*section, "query_fails").value_or(false)) return counters;
  counters.performance_limit_percent = get_number(*section, "performance_limit_percent");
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
