// The resume timer: which delay it gets, when a set timer is left alone, and what the
// simulated laptop shows after arming.
#include <gtest/gtest.h>

#include "common/json_file.h"
#include "os/sim/sim_machine.h"
#include "power/wake_timer.h"

namespace lw {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

WakeTimerFacts asleep(std::uint32_t check_in_minutes, std::optional<std::int64_t> wake_in = std::nullopt) {
  WakeTimerFacts f;
  f.lid_closed = true;
  f.check_in_minutes = check_in_minutes;
  if (wake_in) f.wake_at = static_cast<std::uint64_t>(kNow + *wake_in);
  return f;
}

TEST(WakeTimerPlan, DelayFollowsCheckInsAndTheWakeTime) {
  struct Case {
    const char* name;
    WakeTimerFacts facts;
    WakeTimerMove move;
    std::int64_t delay;
  };
  WakeTimerFacts lid_open_wake = asleep(15, 7200);
  lid_open_wake.lid_closed = false;
  WakeTimerFacts lid_open_no_wake = asleep(15);
  lid_open_no_wake.lid_closed = false;
  WakeTimerFacts keeping = asleep(15);
  keeping.keeping_awake = true;
  WakeTimerFacts checking = asleep(15, 600);
  checking.check_in_active = true;
  const Case cases[] = {
      {"check-ins every 15 minutes", asleep(15), WakeTimerMove::kSet, 900},
      {"check-ins every 30 minutes", asleep(30), WakeTimerMove::kSet, 1800},
      {"check-ins every hour", asleep(60), WakeTimerMove::kSet, 3600},
      {"wake time 100 s away, no check-ins", asleep(0, 100), WakeTimerMove::kSet, 60},
      {"wake time 2 h away, check-ins every 30 minutes", asleep(30, 7200), WakeTimerMove::kSet, 1800},
      {"wake time already past", asleep(0, -500), WakeTimerMove::kSet, 60},
      {"wake time nearer than the check-in", asleep(60, 600), WakeTimerMove::kSet, 300},
      {"30 s of slack reach the next step", asleep(0, 1770), WakeTimerMove::kSet, 1800},
      {"just short of the slack", asleep(0, 1769), WakeTimerMove::kSet, 900},
      {"wake time days away", asleep(0, 3 * 86400), WakeTimerMove::kSet, 3600},
      {"lid open: only the wake time counts", lid_open_wake, WakeTimerMove::kSet, 3600},
      {"lid open, no wake time", lid_open_no_wake, WakeTimerMove::kCancel, 0},
      {"nothing to wake for", asleep(0), WakeTimerMove::kCancel, 0},
      {"keeping awake", keeping, WakeTimerMove::kCancel, 0},
      {"during a check-in", checking, WakeTimerMove::kCancel, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WakeTimerPlan plan = plan_wake_timer(WakeTimer{}, c.facts, kNow);
    EXPECT_EQ(plan.move, c.move);
    EXPECT_EQ(plan.delay, c.delay);
  }
}

TEST(WakeTimerPlan, ASetTimerIsLeftForAQuarterOfItsDelayAndAtLeast50Seconds) {
  struct Case {
    std::uint32_t check_in_minutes;
    std::optional<std::int64_t> wake_in;
    std::int64_t armed_ago;
    WakeTimerMove move;
  };
  const Case cases[] = {
      {15, std::nullopt, 224, WakeTimerMove::kKeep},  // 900 / 4 = 225
      {15, std::nullopt, 225, WakeTimerMove::kSet},
      {60, std::nullopt, 899, WakeTimerMove::kKeep},  // 3600 / 4 = 900
      {60, std::nullopt, 900, WakeTimerMove::kSet},
      {0, 100, 49, WakeTimerMove::kKeep},  // 60 / 4 is below 50
      {0, 100, 50, WakeTimerMove::kSet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.check_in_minutes << " min, armed " << c.armed_ago << " s ago");
    const WakeTimer timer{true, kNow - c.armed_ago};
    EXPECT_EQ(plan_wake_timer(timer, asleep(c.check_in_minutes, c.wake_in), kNow).move, c.move);
  }
}

class WakeTimerArm : public ::testing::Test {
 protected:
  WakeTimerArm() { sim.change([](OrderedJson& m) { m["clock"]["fixed_unix"] = kNow; }); }
  std::string machine_timer() {
    const OrderedJson m = sim.snapshot();
    return m["wake_timer"]["armed"].dump() + " " + m["wake_timer"]["due_unix"].dump();
  }
  os::SimMachine sim;
  WakeTimer timer;
};

TEST_F(WakeTimerArm, ArmingSetsTheMachineTimerAndCancellingClearsIt) {
  arm_wake_timer(sim.os().power, timer, asleep(15), kNow);
  EXPECT_TRUE(timer.armed);
  EXPECT_EQ(timer.armed_at, kNow);
  EXPECT_EQ(machine_timer(), "true " + std::to_string(kNow + 900));

  // Within the quarter the timer stays as it was set.
  arm_wake_timer(sim.os().power, timer, asleep(60), kNow + 100);
  EXPECT_EQ(machine_timer(), "true " + std::to_string(kNow + 900));

  WakeTimerFacts awake = asleep(15);
  awake.keeping_awake = true;
  arm_wake_timer(sim.os().power, timer, awake, kNow + 200);
  EXPECT_FALSE(timer.armed);
  EXPECT_EQ(machine_timer(), "false null");
}

TEST_F(WakeTimerArm, TheTimerIsSetForAnAbsoluteTimeThatASleepDoesNotPostpone) {
  arm_wake_timer(sim.os().power, timer, asleep(15), kNow);
  const OrderedJson m = sim.snapshot();
  EXPECT_EQ(m["wake_timer"]["relative"], false);
  EXPECT_EQ(m["wake_timer"]["due_unix"], kNow + 900);
  // The file time Windows takes: 100-ns units since 1601, positive for an absolute time.
  EXPECT_EQ(wake_due_time(kNow, 900), 116'444'736'000'000'000LL + (kNow + 900) * 10'000'000LL);
}

// "Allow wake timers" of the active plan, for the power source in force (AC line 1 plugged
// in, 0 on battery, 255 unknown): only "Enable" (1) lets the timer wake the laptop.
TEST_F(WakeTimerArm, ThePlansAllowWakeTimersForTheSourceInForceDecides) {
  struct Case {
    const char* name;
    int ac_line;
    OrderedJson ac, dc;
    bool armed;
  };
  const Case cases[] = {
      {"on battery, enabled", 0, 0, 1, true},
      {"on battery, disabled", 0, 1, 0, false},
      {"on battery, important timers only", 0, 1, 2, false},
      {"plugged in, enabled there", 1, 1, 0, true},
      {"plugged in, disabled there", 1, 0, 1, false},
      {"plugged in, important timers only", 1, 2, 1, false},
      {"source unknown, both enabled", 255, 1, 1, true},
      {"source unknown, one disabled", 255, 1, 0, false},
      {"setting missing from the plan", 0, nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.change([&](OrderedJson& m) {
      m["wake_timer"]["armed"] = false;  // as the last case left it
      m["wake_timer"]["due_unix"] = nullptr;
      m["battery"]["ac_line_status"] = c.ac_line;
      OrderedJson& settings = m["power"]["plans"][0]["settings"];
      if (c.ac.is_null()) {
        settings.erase("wake_timers");
      } else {
        settings["wake_timers"] = {{"ac", c.ac}, {"dc", c.dc}};
      }
    });
    WakeTimer fresh;
    arm_wake_timer(sim.os().power, fresh, asleep(15), kNow);
    EXPECT_EQ(fresh.armed, c.armed);
    EXPECT_EQ(fresh.off_in_plan, !c.armed);
    EXPECT_EQ(machine_timer(), c.armed ? "true " + std::to_string(kNow + 900) : "false null");
  }
}

TEST_F(WakeTimerArm, TurningWakeTimersOffCancelsAnArmedTimerAndNothingWantedSaysNothing) {
  arm_wake_timer(sim.os().power, timer, asleep(15), kNow);
  ASSERT_TRUE(timer.armed);
  sim.change([](OrderedJson& m) { m["power"]["plans"][0]["settings"]["wake_timers"]["dc"] = 0; });
  arm_wake_timer(sim.os().power, timer, asleep(15), kNow + 10);  // within the quarter
  EXPECT_FALSE(timer.armed);
  EXPECT_TRUE(timer.off_in_plan);
  EXPECT_EQ(machine_timer(), "false null");
  // Neither check-ins nor a wake time: the plan's choice concerns nobody.
  arm_wake_timer(sim.os().power, timer, asleep(0), kNow + 20);
  EXPECT_FALSE(timer.off_in_plan);
}

TEST_F(WakeTimerArm, AMachineThatCannotWakeForTimersLeavesItUnarmed) {
  sim.change([](OrderedJson& m) { m["wake_timer"]["supported"] = false; });
  arm_wake_timer(sim.os().power, timer, asleep(15), kNow);
  EXPECT_FALSE(timer.armed);
  EXPECT_EQ(machine_timer(), "false null");
}

}  // namespace
}  // namespace lw
