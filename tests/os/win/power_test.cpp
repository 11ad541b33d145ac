// The parts of the power backend wine implements for real; its power-plan functions are
// stubs, so those paths are covered by the simulated laptop.
#include <gtest/gtest.h>

#include <windows.h>

#include "os/os.h"
#include "os/power.h"
#include "os/win/wake_timer.h"
#include "power/control.h"
#include "power/wake_timer.h"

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

// The due time the program hands Windows is absolute: it fires at that UTC time and not
// before, where a file time read as anything else would fire at once or never.
std::int64_t system_time_now() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return (static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

TEST(WinPower, AnAbsoluteResumeTimerTwoSecondsAheadFiresAtItsTime) {
  auto backend = os::make_native_backend();
  const std::int64_t before = system_time_now();
  const std::int64_t due = wake_due_time(backend->os().clock.unix_seconds(), 2);
  // Whole seconds from now: one to two seconds ahead of the system's own time.
  EXPECT_GT(due, before);
  EXPECT_LE(due - before, 20'000'000);
  os::win::ResumeTimer timer;
  const bool can_wake = timer.set(due);
  std::printf("resume timer set; the machine can wake for it: %s\n", can_wake ? "yes" : "no");
  ASSERT_NE(timer.handle(), nullptr);
  ASSERT_EQ(::WaitForSingleObject(timer.handle(), 30'000), WAIT_OBJECT_0);
  const std::int64_t fired = system_time_now();
  EXPECT_GE(fired, due - 5'000'000) << "fired " << (due - fired) / 10'000 << " ms early";
  timer.cancel();
}

}  // namespace
}  // namespace lw
