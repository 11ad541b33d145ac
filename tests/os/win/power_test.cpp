// The parts of the power backend wine implements for real; its power-plan functions are
// stubs, so those paths are covered by the simulated laptop.
#include <gtest/gtest.h>

#include "os/os.h"
#include "os/power.h"
#include "power/control.h"

#include <cstdio>

namespace lw {
namespace {

TEST(WinPower, ExecutionStateReportsWhatWasSetBefore) {
  auto backend = os::make_native_backend();
  os::Power& power = backend->os().power;
  const std::uint32_t keep = os::kEsContinuous | os::kEsSystemRequired;
  const std::uint32_t before = power.set_execution_state(keep);
  EXPECT_NE(before, 0u);
  EXPECT_EQ(power.set_execution_state(os::kEsContinuous), keep);
}

TEST(WinPower, KeepAwakeTakesAndReleasesTheRequestThroughTheRealCalls) {
  auto backend = os::make_native_backend();
  os::Power& power = backend->os().power;
  PowerContext ctx{power, std::filesystem::temp_directory_path()};
  PowerControl control = power_setup(power);
  control.has_lid = false;  // the plan functions are stubs here: keep to the request itself
  Restore record;
  ASSERT_EQ(start_keep_awake(ctx, control, "wine test", record), std::nullopt);
  ASSERT_TRUE(control.held());
  const bool request_path = control.request != 0;
  std::printf("keep-awake path allowed here: %s\n", request_path ? "power request" : "execution state");
  // Exactly one of the two paths is held.
  EXPECT_NE(request_path, control.execution_state_set);
  EXPECT_EQ(control.reason, "Lidwarden: wine test");
  release_keep_awake(power, control);
  EXPECT_FALSE(control.held());
  if (!request_path) {
    // The fallback was on this thread, and releasing it left only ES_CONTINUOUS.
    EXPECT_EQ(power.set_execution_state(os::kEsContinuous), os::kEsContinuous);
  }
  EXPECT_TRUE(record.empty());
}

}  // namespace
}  // namespace lw
