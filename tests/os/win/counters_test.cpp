// The performance counters the heat guard reads first, through the real pdh.dll. Wine
// offers only a few counters, so what matters here is that a missing one is reported
// missing, never a crash, and that the heat reading then says "unknown".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/heat.h"
#include "os/os.h"
#include "os/power.h"
#include "os/win/counters.h"

namespace lw {
namespace {

std::string values_text(const std::optional<std::vector<double>>& values) {
  if (!values) return "missing";
  std::string text;
  for (const double v : *values) text += (text.empty() ? "" : " ") + std::to_string(v);
  return text;
}

TEST(WinCounters, TheHeatCountersAnswerOrAreMissing) {
  auto backend = os::make_native_backend();
  os::Power& power = backend->os().power;
  for (int sample = 0; sample < 2; ++sample) {
    const os::HeatCounters counters = power.heat_counters();
    std::printf("performance limit: %s; thermal zones (K): %s\n",
                counters.performance_limit_percent ? std::to_string(*counters.performance_limit_percent).c_str()
                                                   : "missing",
                values_text(counters.zone_kelvin).c_str());
    if (counters.performance_limit_percent) {
      EXPECT_GE(*counters.performance_limit_percent, 0.0);
      EXPECT_LE(*counters.performance_limit_percent, 200.0);
    }
    if (counters.zone_kelvin) {
      EXPECT_FALSE(counters.zone_kelvin->empty());
    }
    const int from_counters = heat_from_counters(counters, false);
    std::printf("heat from the counters: %s; this tick's reading: %s\n", heat_word(from_counters).c_str(),
                heat_word(read_heat(power)).c_str());
    // Neither counter: the counters give no reading, not "normal".
    if (!counters.performance_limit_percent && !counters.zone_kelvin) {
      EXPECT_EQ(heat_word(from_counters), "unknown");
    }
  }
}

TEST(WinCounters, AMissingCounterIsMissingAndTheOthersStillAnswer) {
  os::win::PerformanceCounters counters({L"\\No Such Object(_Total)\\No Such Counter",
                                         L"\\Processor Information(_Total)\\% Performance Limit",
                                         L"\\Thermal Zone Information(*)\\Temperature",
                                         L"\\Processor(_Total)\\% Processor Time"});
  for (int sample = 0; sample < 2; ++sample) {
    const auto values = counters.sample();
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], std::nullopt);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint32_t status = i < counters.add_status().size() ? counters.add_status()[i] : 0;
      std::printf("counter %zu: added with status 0x%08x, values: %s\n", i, static_cast<unsigned>(status),
                  values_text(values[i]).c_str());
    }
    // A rate counter has its value from the second sample on, beside the missing one.
    if (sample == 1) {
      EXPECT_TRUE(values[3].has_value());
    }
  }
  // pdh.dll is there (on Windows and under wine alike), so every counter was tried.
  ASSERT_EQ(counters.add_status().size(), 4u);
  EXPECT_NE(counters.add_status()[0], 0u);
}

}  // namespace
}  // namespace lw
