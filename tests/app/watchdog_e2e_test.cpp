// The crash-recovery check as the scheduler runs it: the built executable against a
// simulated laptop that a dead instance left changed.
#include <gtest/gtest.h>

#include <chrono>

#include "common/json_file.h"
#include "os/sim/sim_machine.h"
#include "power/markers.h"
#include "power/restore.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

// The id must be that of plans[0] in the default machine, because the record names this plan while
// the tests change and read the plan at index 0.
constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";

// Each test starts from what a dead instance leaves behind: changed plan settings, a record of the
// earlier values and a hold marker. The tests then differ in the heartbeat or in one change to the
// machine.
class WatchdogApp : public ::testing::Test {
 protected:
  WatchdogApp() {
    std::filesystem::create_directories(data);
    OrderedJson machine = os::default_machine();
    machine["capabilities"]["modern_standby"] = true;
    auto& settings = machine["power"]["plans"][0]["settings"];
    // Zero differs from every recorded value, so a setting that was put back can't be mistaken for
    // one left alone.
    settings["lid_close_action"] = {{"ac", 0}, {"dc", 0}};
    settings["standby_idle_seconds"] = {{"ac", 0}, {"dc", 0}};
    settings["unattended_sleep_seconds"] = {{"ac", 0}, {"dc", 0}};
    // The pid and start time equal those in the first test's heartbeat, so only the exited flag
    // tells that the instance is gone.
    machine["processes"].push_back({{"pid", 5000}, {"parent", 4012}, {"name", "lidwarden-app.exe"},
                                    {"session", 1}, {"start", 133000000000000000ULL}, {"exited", true}});
    EXPECT_FALSE(write_atomic(machine_file, to_file_text(machine)));

    Restore record;
    record.lid_action = {{1, 2}};
    record.lid_scheme = kBalanced;
    // Mains and battery standby come first, then mains and battery unattended sleep: 1800 and 900,
    // then 120 and 60.
    record.sleep_idle = SleepIdle{kBalanced, {1800, 900, 120, 60}};
    EXPECT_FALSE(save_restore(data, record));
    write_hold_marker(data, now() - 600);
  }
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  // The beat is only five seconds old in both tests that write one, so its age can't explain their
  // different results.
  void heartbeat(std::uint32_t pid, std::uint64_t start) {
    ASSERT_FALSE(write_atomic(data / "alive", heartbeat_text(now() - 5, pid, start)));
  }
  // Runs the program to its end and gives its output with the exit code. A code of -1 means it
  // didn't start, with the error as text, or gave no exit code within 60 seconds.
  std::pair<std::string, int> watchdog() {
    os::Launch l;
    l.program = test::built_program("lidwarden-app");
    l.args = {"watchdog"};
    l.env = {{"APPDATA", dir.path().string()}, {"LIDWARDEN_MACHINE", machine_file.string()}};
    l.capture_output = true;
    std::string error;
    auto child = os::start_child(l, &error);
    if (!child) return {error, -1};
    const auto code = child->wait(std::chrono::seconds(60));
    return {child->output(), code.value_or(-1)};
  }
  // Opens the machine file anew on each call, to see what the child process wrote. Mains 1 and
  // battery 2 give "[1,2]".
  std::string plan_setting(const char* name) {
    os::SimMachine machine{machine_file};
    const OrderedJson doc = machine.snapshot();
    const auto& s = doc["power"]["plans"][0]["settings"][name];
    return "[" + s["ac"].dump() + "," + s["dc"].dump() + "]";
  }

  // Must stay above the two paths, whose initialisers use it.
  test::TempDir dir;
  std::filesystem::path data = dir.path() / "Lidwarden";
  std::filesystem::path machine_file = dir.path() / "laptop.json";
};

TEST_F(WatchdogApp, ADeadInstancesChangesArePutBack) {
  heartbeat(5000, 133000000000000000ULL);  // that instance has exited
  EXPECT_EQ(watchdog(), std::make_pair(std::string("restored\n"), 0));
  EXPECT_EQ(plan_setting("lid_close_action"), "[1,2]");
  EXPECT_EQ(plan_setting("standby_idle_seconds"), "[1800,900]");
  EXPECT_EQ(plan_setting("unattended_sleep_seconds"), "[120,60]");
  EXPECT_FALSE(std::filesystem::exists(data / "restore.json"));
  EXPECT_FALSE(std::filesystem::exists(data / "hold"));
}

TEST_F(WatchdogApp, ALiveInstanceIsLeftAlone) {
  heartbeat(4012, 133444216000000000ULL);  // Explorer of the default laptop: running
  // Taken before the run, so that a single changed byte in the machine file shows.
  const auto before = read_file(machine_file);
  EXPECT_EQ(watchdog(), std::make_pair(std::string("alive\n"), 0));
  EXPECT_EQ(read_file(machine_file), before);
  EXPECT_TRUE(std::filesystem::exists(data / "restore.json"));
  EXPECT_TRUE(std::filesystem::exists(data / "hold"));
}

// No heartbeat is written here or in the next test, and the check still goes ahead with the
// restore.
TEST_F(WatchdogApp, AValueTheUserChangedMeanwhileStays) {
  {
    os::SimMachine machine{machine_file};
    machine.change([](OrderedJson& doc) {
      // 3 is neither the 0 left behind nor the recorded 1 or 2, so it must count as the user's
      // choice.
      doc["power"]["plans"][0]["settings"]["lid_close_action"] = {{"ac", 3}, {"dc", 3}};
    });
  }
  EXPECT_EQ(watchdog(), std::make_pair(std::string("restored\n"), 0));
  EXPECT_EQ(plan_setting("lid_close_action"), "[3,3]");
  EXPECT_EQ(plan_setting("standby_idle_seconds"), "[1800,900]");
  // The record goes even though the lid value was not put back, since nothing is left to do for
  // it.
  EXPECT_FALSE(std::filesystem::exists(data / "restore.json"));
}

// A refused write keeps the old values on disk, while the hold marker goes and the exit code stays
// 0.
TEST_F(WatchdogApp, WhatCannotBePutBackStaysRecorded) {
  {
    os::SimMachine machine{machine_file};
    machine.change([](OrderedJson& doc) { doc["power"]["writes_refused"] = true; });
  }
  EXPECT_EQ(watchdog(), std::make_pair(std::string("partly restored\n"), 0));
  EXPECT_EQ(read_restore(read_file(data / "restore.json").value_or("")).lid_action,
            (std::pair<std::uint32_t, std::uint32_t>{1, 2}));
  EXPECT_FALSE(std::filesystem::exists(data / "hold"));
}

}  // namespace
}  // namespace lw
