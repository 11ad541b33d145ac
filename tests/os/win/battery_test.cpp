// The battery and processor queries through the real calls. Wine answers them from the
// host (often a machine without a battery), so only what holds on any machine is checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "os/os.h"
#include "os/power.h"
#include "os/power_text.h"

namespace lw {
namespace {

using test::power_text;

TEST(WinBattery, QueriesAnswerWithinTheirDocumentedValues) {
  auto backend = os::make_native_backend();
  os::Power& power = backend->os().power;
  const auto status = power.power_status();
  const auto state = power.battery_state();
  std::printf("power status: %s\nbattery state: %s\n", power_text(status).c_str(), power_text(state).c_str());
  if (status) {
    EXPECT_TRUE(status->ac_line_status <= 1 || status->ac_line_status == 255) << int(status->ac_line_status);
    EXPECT_TRUE(status->battery_life_percent <= 100 || status->battery_life_percent == 255)
        << int(status->battery_life_percent);
  }
  // Both calls look at the same batteries.
  if (status && state && status->battery_flag != 255) {
    EXPECT_EQ((status->battery_flag & 128) != 0, !state->present);
  }
}

TEST(WinBattery, ProcessorQueryGivesOneEntryPerProcessor) {
  auto backend = os::make_native_backend();
  const auto frequencies = backend->os().power.processor_frequencies();
  std::printf("processors: %s\n", power_text(frequencies).c_str());
  if (!frequencies) {
    GTEST_SKIP() << "the processor query is not answered here";
  }
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors != 0) {
    EXPECT_EQ(frequencies->size(), processors);
  }
  EXPECT_FALSE(frequencies->empty());
}

}  // namespace
}  // namespace lw
