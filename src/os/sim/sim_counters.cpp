// The simulated laptop's performance counters: "performance_counters".
#include <algorithm>

#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

namespace lw::os {
namespace {

// The active plan's "processor_max_state" for the power source in force, where it has one.
std::optional<double> plan_max_state(const OrderedJson& doc) {
  const OrderedJson* power = get_member(doc, "power");
  const std::string* active = power ? get_text(*power, "active_plan") : nullptr;
  const OrderedJson* plans = power ? get_member(*power, "plans") : nullptr;
  if (active == nullptr || plans == nullptr || !plans->is_array()) return std::nullopt;
  const OrderedJson* battery = get_member(doc, "battery");
  const bool ac = battery != nullptr && get_number(*battery, "ac_line_status") == 1.0;
  for (const auto& plan : *plans) {
    const std::string* guid = get_text(plan, "guid");
    if (guid == nullptr || *guid != *active) continue;
    const OrderedJson* settings = get_member(plan, "settings");
    const OrderedJson* entry = settings ? get_member(*settings, "processor_max_state") : nullptr;
    return entry ? get_number(*entry, ac ? "ac" : "dc") : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

HeatCounters sim_heat_counters(const OrderedJson& doc) {
  HeatCounters counters;
  sim_heat_counters_into(doc, counters);
  return counters;
}

void sim_heat_counters_into(const OrderedJson& doc, HeatCounters& out) {
  out.performance_limit_percent.reset();
  // The zones' list keeps its room from one reading to the next.
  if (out.zone_kelvin) out.zone_kelvin->clear();
  const auto no_zones = [&] {
    if (out.zone_kelvin && out.zone_kelvin->empty()) out.zone_kelvin.reset();
  };
  const OrderedJson* section = get_member(doc, "performance_counters");
  if (section == nullptr || get_bool(*section, "query_fails").value_or(false)) return no_zones();
  // As on Windows, the counter shows the plan's own cap too, whichever is lower.
  if (const auto firmware = get_number(*section, "performance_limit_percent")) {
    out.performance_limit_percent = std::min(*firmware, plan_max_state(doc).value_or(100.0));
  }
  const OrderedJson* zones = get_member(*section, "thermal_zones");
  if (zones == nullptr || !zones->is_array()) return no_zones();
  for (const auto& zone : *zones) {
    if (const auto k = get_number(zone, "kelvin")) {
      if (!out.zone_kelvin) out.zone_kelvin.emplace();
      out.zone_kelvin->push_back(*k);
    }
  }
  // A machine without thermal zones has no such counter at all.
  no_zones();
}

}  // namespace lw::os
