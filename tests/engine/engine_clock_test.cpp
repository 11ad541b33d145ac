// The wall clock set back or ahead while the app runs: the quiet time after an agent's
// last work and what is left of a hold are the same as if nobody had touched the clock.
#include <gtest/gtest.h>

#include "common/json_file.h"
#include "engine/engine.h"
#include "support/engine_rig.h"
#include "support/sim_claude.h"

namespace lw {
namespace {

class ClockSet : public test::EngineRig, public ::testing::WithParamInterface<int> {
 protected:
  ClockSet() {
    test::add_sim_claude(sim);
    start();
  }
  // Passes of two seconds each, with Claude Code busy (a second of CPU each) or not.
  void pass_time(int seconds, bool working) {
    for (int t = 0; t < seconds; t += 2) {
      if (working) {
        sim.change([](OrderedJson& m) {
          for (auto& p : m["processes"]) {
            if (p["pid"] == test::kSimClaudePid) p["cpu_ns"] = p["cpu_ns"].get<std::uint64_t>() + 1'000'000'000;
          }
        });
      }
      advance(2);
    }
  }
  void set_clock_by(int seconds) {
    sim.change([seconds](OrderedJson& m) { m["clock"]["wall_offset_seconds"] = seconds; });
  }
  std::size_t sleeps_asked() { return sim.snapshot()["sleep"]["requests"].size(); }
};

TEST_P(ClockSet, AnIdleAgentLetsTheLaptopSleepAfterTheQuietTimeAsUsual) {
  sim.set_lid_closed(true);
  pass_time(20, true);
  ASSERT_TRUE(st().keeping_awake);
  ASSERT_EQ(st().awake_reason, "Claude Code is working");
  // A minute into the five quiet minutes, the clock is set.
  pass_time(60, false);
  set_clock_by(GetParam());
  pass_time(180, false);
  EXPECT_TRUE(st().keeping_awake) << "a minute of the quiet time is left";
  EXPECT_EQ(st().awake_reason, "Claude Code went idle \xc2\xb7 sleeps in 1 min");
  EXPECT_EQ(sleeps_asked(), 0u);
  EXPECT_EQ(st().wake_count, 0u) << "a clock set ahead is no sleep";
  pass_time(70, false);
  EXPECT_FALSE(st().keeping_awake);
  EXPECT_EQ(sleeps_asked(), 1u);
}

TEST_P(ClockSet, AHoldLastsTheMinutesItWasGiven) {
  ASSERT_TRUE(std::holds_alternative<Hold>(engine.add_hold("Deploying", 10.0, std::nullopt)));
  pass_time(60, false);
  set_clock_by(GetParam());
  pass_time(8 * 60, false);
  EXPECT_EQ(st().awake_reason, "Deploying");
  // What runtime.json says the hold ends at moved with the clock.
  const auto runtime = parse_json(read_file(dir / "runtime.json").value_or(""));
  ASSERT_TRUE(runtime);
  EXPECT_EQ((*runtime)["holds"][0]["until"], kStart + 600 + GetParam());
  pass_time(62, false);
  EXPECT_TRUE(st().holds.empty());
  EXPECT_FALSE(st().keeping_awake);
}

INSTANTIATE_TEST_SUITE_P(BackAndAhead, ClockSet, ::testing::Values(-3600, 3600),
                         [](const auto& info) { return info.param < 0 ? std::string("Back") : std::string("Ahead"); });

}  // namespace
}  // namespace lw
