// The parts of the power backend wine implements for real; its power-plan functions are
// stubs, so those paths are covered by the simulated laptop.
#include <gtest/gtest.h>

#include "os/os.h"
#include "os/power.h"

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

}  // namespace
}  // namespace lw
