// The heat reading of a tick from the simulated laptop's sources: the performance-limit
// counter and the thermal zones first, the processors' frequency limits only where neither
// answers (Windows 10 and 11 keep those at the maximum however hot the laptop runs).
#include <gtest/gtest.h>

#include "common/json_file.h"
#include "engine/heat.h"
#include "os/sim/sim_machine.h"

namespace lw {
namespace {

TEST(HeatReading, CountersFirstTheHotterOfThemAndFrequenciesOnlyWithoutEither) {
  struct Case {
    const char* name;
    OrderedJson limit;  // the performance-limit counter, null when missing
    OrderedJson zones;  // kelvin per thermal zone; empty: no such counter
    std::uint32_t frequency_limit;
    bool efficiency_mode;
    int level;
    int plan_cap = 100;  // the plan's "Maximum processor state" on battery
  };
  const OrderedJson none = OrderedJson::array();
  const Case cases[] = {
      {"no limit, zone at 45 °C", 100, {318}, 2400, false, 1},
      {"limited to 69 %: warm", 69, none, 2400, false, 2},
      {"limited to 39 %: hot, with the frequencies still at their maximum", 39, none, 2400, false, 3},
      {"warm under best power efficiency counts as normal", 50, none, 2400, true, 1},
      {"hot under best power efficiency stays hot", 30, none, 2400, true, 3},
      {"zone at 89.9 °C", nullptr, {363.05}, 2400, false, 1},
      {"zone at 90 °C: warm", nullptr, {363.15}, 2400, false, 2},
      {"zone at 100 °C: hot", nullptr, {373.15}, 2400, false, 3},
      {"the hottest zone counts", nullptr, {300, 380}, 2400, false, 3},
      {"a hot zone beats an unlimited processor", 100, {375}, 2400, false, 3},
      {"warm zone, best power efficiency: still warm", nullptr, {365}, 2400, true, 2},
      {"zones outside 200 to 500 K are no reading", nullptr, {0, 2732, 150}, 1200, false, 2},
      {"a limit of 0 is no reading", 0, none, 2400, false, 1},
      {"no counters: the frequencies", nullptr, none, 900, false, 3},
      {"no counters, frequencies at their maximum", nullptr, none, 2400, false, 1},
      {"the plan caps the processor at 50 %: not heat", 100, none, 2400, false, 1, 50},
      {"held to 30 % under a 50 % cap: warm", 30, none, 2400, false, 2, 50},
      {"held to 15 % under a 50 % cap: hot", 15, none, 2400, false, 3, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os::SimMachine sim;
    sim.change([&](OrderedJson& m) {
      OrderedJson zones = OrderedJson::array();
      for (const auto& k : c.zones) zones.push_back({{"name", "\\_TZ.Z"}, {"kelvin", k}});
      m["performance_counters"] = {
          {"performance_limit_percent", c.limit}, {"thermal_zones", zones}, {"query_fails", false}};
      for (auto& cpu : m["processors"]["list"]) cpu["limit_mhz"] = c.frequency_limit;
      if (c.efficiency_mode) m["power"]["overlay"]["dc"] = os::kBestEfficiencyOverlay;
      m["power"]["plans"][0]["settings"]["processor_max_state"] = {{"ac", 100}, {"dc", c.plan_cap}};
    });
    EXPECT_EQ(read_heat(sim.os().power), c.level);
  }
}

TEST(HeatReading, NoSourceGivesUnknownNeverNormal) {
  os::SimMachine sim;
  sim.change([](OrderedJson& m) {
    m["performance_counters"]["query_fails"] = true;
    m["processors"]["query_fails"] = true;
  });
  EXPECT_EQ(read_heat(sim.os().power), 0);
  EXPECT_EQ(heat_word(0), "unknown");
}

}  // namespace
}  // namespace lw
