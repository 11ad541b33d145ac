#include <gtest/gtest.h>

#include "common/json_file.h"
#include "engine/commands/reports.h"
#include "engine/engine.h"
#include "engine/model_fill.h"
#include "menu/menu.h"
#include "tests/menu/menu_support.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/engine_rig.h"

namespace lw {
namespace {

class Decision : public test::EngineRig {
 protected:
  Decision() { start(); }
  std::string lid_action() {
    const OrderedJson doc = sim.snapshot();
    const auto& s = doc["power"]["plans"][0]["settings"]["lid_close_action"];
    return "[" + s["ac"].dump() + "," + s["dc"].dump() + "]";
  }
  // Every sleep the laptop was asked for, as "kind@seconds after the start".
  std::string sleep_requests() {
    std::string out;
    const OrderedJson doc = sim.snapshot();
    for (const auto& r : doc["sleep"]["requests"]) {
      out += r["kind"].get<std::string>() + "@" + std::to_string(r["unix"].get<std::int64_t>() - kStart) + " ";
    }
    return out;
  }
  // The laptop's battery as the next tick reads it.
  void battery(int percent, bool plugged = false, bool charging = false, double watts = 8) {
    sim.set_battery(percent, charging ? 1500 : static_cast<std::int32_t>(-watts * 1000), charging, plugged);
  }
};

TEST_F(Decision, ModeOffWithAHoldKeepsAwakeAndSleepNowEndsIt) {
  send(action::SetMode{"off"});
  EXPECT_FALSE(st().keeping_awake);
  ASSERT_TRUE(std::holds_alternative<Hold>(engine.add_hold("Deploying", 30.0, std::nullopt)));
  EXPECT_TRUE(st().keeping_awake);
  EXPECT_EQ(st().awake_reason, "Deploying");
  EXPECT_EQ(lid_action(), "[0,0]");
  EXPECT_EQ(read_file(dir / "hold"), std::to_string(now()));
  send(action::SleepNow{});
  EXPECT_FALSE(st().keeping_awake);
  EXPECT_TRUE(st().holds.empty());
  EXPECT_TRUE(st().snoozed);
  EXPECT_EQ(lid_action(), "[1,1]");
  EXPECT_FALSE(std::filesystem::exists(dir / "hold"));
  EXPECT_EQ(read_file(dir / "runtime.json"), "{\n  \"holds\": []\n}");
}

TEST_F(Decision, TheNewestHoldsReasonCountsAndEndingItShowsTheOlder) {
  engine.add_hold("first", std::nullopt, std::nullopt);
  advance(2);
  const auto second = std::get<Hold>(engine.add_hold("second", std::nullopt, std::nullopt));
  EXPECT_EQ(st().awake_reason, "second");
  EXPECT_EQ(engine.end_holds(second.id), 1u);
  EXPECT_EQ(st().awake_reason, "first");
}

TEST_F(Decision, HoldsEndOnTimeAndWithTheirProcess) {
  const auto timed = std::get<Hold>(engine.add_hold("timed", 1.0, std::nullopt));
  EXPECT_EQ(timed.until, static_cast<std::uint64_t>(kStart + 60));
  advance(60 - (now() - kStart));  // until == now: still in force
  EXPECT_EQ(st().holds.size(), 1u);
  advance(2);  // the next tick after it ran out
  EXPECT_TRUE(st().holds.empty());

  os::SimProcess job;
  job.pid = 8100;
  job.parent = 4012;
  job.name = "make.exe";
  sim.add_process(job);
  ASSERT_TRUE(std::holds_alternative<Hold>(engine.add_hold("build", std::nullopt, 8100u)));
  EXPECT_EQ(std::get<std::string>(engine.add_hold("x", std::nullopt, 8101u)), "process 8101 isn't running");
  sim.set_exited(8100);
  sim.advance_seconds(1);
  job.start = 0;  // the pid comes back as another, later process
  sim.add_process(job);
  advance(2);
  EXPECT_TRUE(st().holds.empty());
  EXPECT_FALSE(st().keeping_awake);
}

TEST_F(Decision, HoldsSurviveARestart) {
  const auto made = std::get<Hold>(engine.add_hold(std::string(100, 'r'), 20000.0, std::nullopt));
  EXPECT_EQ(made.reason, std::string(80, 'r'));
  EXPECT_EQ(made.until, static_cast<std::uint64_t>(now() + 10080 * 60));
  EXPECT_EQ(engine.quit(), 0);
  Engine again(sim.os(), dir.path(), inbox, cell);
  again.start_up();
  ASSERT_EQ(again.state().holds.size(), 1u);
  EXPECT_EQ(again.state().holds[0], made);
}

TEST_F(Decision, TimedAlwaysRunsOutAndSavesTheSettings) {
  send(action::AlwaysAwakeFor{0});  // 0 means one minute
  EXPECT_TRUE(st().keeping_awake);
  EXPECT_EQ(st().config.always_until, static_cast<std::uint64_t>(now() + 60));
  EXPECT_EQ(st().config.mode_before_always, Mode::kAuto);
  advance(61);
  EXPECT_EQ(st().config.mode, Mode::kAuto);
  EXPECT_FALSE(st().keeping_awake);
  EXPECT_EQ(read_file(dir / "config.json"), config_text(st().config));
}

TEST_F(Decision, TheBatteryFloorBlocksWithHysteresis) {
  send(action::SetBatteryFloor{20});
  send(action::AlwaysAwakeFor{600});
  const struct { std::uint32_t percent; bool plugged; bool charging; bool awake; } steps[] = {
      {25, false, false, true}, {20, false, false, false}, {23, false, false, false},
      {24, false, false, true}, {20, false, false, false}, {20, true, true, true}, {21, false, false, true}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.percent);
    battery(s.percent, s.plugged, s.charging);
    advance(2);
    EXPECT_EQ(st().keeping_awake, s.awake);
  }
  battery(20);
  advance(2);
  EXPECT_EQ(st().blocked_by, "Battery at 20%, below your 20% limit");
  send(action::KeepGoingBelowLimit{});
  EXPECT_TRUE(st().keeping_awake);
}

TEST_F(Decision, OnlyOnTheChargerCountsAFewTenthsOfAWatt) {
  send(action::ToggleOnlyOnPower{});
  send(action::AlwaysAwakeFor{600});
  battery(80, true, false, 0.3);
  advance(2);
  EXPECT_TRUE(st().keeping_awake);
  battery(80, true, false, 0.5);
  advance(2);
  EXPECT_FALSE(st().keeping_awake);
  EXPECT_EQ(st().blocked_by, "Only stays awake on the charger");
}

TEST_F(Decision, HeatBlocksAfterFiveWarmMinutesWithTheLidShutOrAtOnceWhenHot) {
  // Power saver with the lid shut would bring the best-efficiency mode, under which a warm
  // reading counts as normal (the last case below).
  send(action::ToggleLowPowerWhileClosed{});
  send(action::AlwaysAwakeFor{600});
  sim.set_processor_limit(1200);  // half the maximum: warm
  for (int i = 0; i < 4; ++i) advance(2);
  EXPECT_EQ(st().heat_level, 1);  // the smallest of the last five readings
  advance(2);
  EXPECT_EQ(st().heat_level, 2);
  advance(400);
  EXPECT_TRUE(st().keeping_awake);  // lid open: warm never blocks
  sim.set_lid_closed(true);
  advance(2);  // the warm timer starts here
  advance(298);
  EXPECT_TRUE(st().keeping_awake);
  advance(2);
  EXPECT_FALSE(st().keeping_awake);
  EXPECT_EQ(st().blocked_by, "Too hot, letting it cool down");

  // Hot blocks without waiting, lid open or not, once the readings agree.
  sim.set_lid_closed(false);
  advance(2);
  EXPECT_TRUE(st().keeping_awake);
  sim.set_processor_limit(600);
  for (int i = 0; i < 4; ++i) advance(2);
  EXPECT_TRUE(st().keeping_awake);
  advance(2);
  EXPECT_EQ(st().heat_level, 3);
  EXPECT_FALSE(st().keeping_awake);

  // The best-efficiency power mode lowers the limits itself: warm reads as normal there.
  sim.set_processor_limit(1200);
  sim.change([](OrderedJson& m) { m["power"]["overlay"]["dc"] = "961cc777-2547-4f9d-8174-7d86181b8a7a"; });
  for (int i = 0; i < 5; ++i) advance(2);
  EXPECT_EQ(st().heat_level, 1);
  EXPECT_TRUE(st().keeping_awake);
}

// A laptop cooking in a bag on Windows 11: the firmware holds the processor at 30 % of its
// maximum while the processor query still reports every limit at the maximum.
TEST_F(Decision, TheHeatGuardReadsThePerformanceLimitWhereTheFrequenciesSayNothing) {
  send(action::AlwaysAwakeFor{600});
  sim.set_lid_closed(true);
  sim.change([](OrderedJson& m) { m["performance_counters"]["performance_limit_percent"] = 30; });
  for (int i = 0; i < 5; ++i) advance(2);
  EXPECT_EQ(st().heat_level, 3);
  EXPECT_FALSE(st().keeping_awake);
  EXPECT_EQ(st().blocked_by, "Too hot, letting it cool down");
  EXPECT_EQ(lid_action(), "[1,1]");
}

TEST_F(Decision, WithoutAnyHeatSourceTheMenuAndStatusSaySoInsteadOfNormal) {
  sim.change([](OrderedJson& m) {
    m["performance_counters"]["query_fails"] = true;
    m["processors"]["query_fails"] = true;
  });
  send(action::AlwaysAwakeFor{600});
  advance(2);
  EXPECT_EQ(status_report(st(), now())["heat"], "unknown");
  const auto menu = build_menu(make_menu_model(st(), now()), now());
  const MenuItem* row = test::find_item(menu, "heatinfo");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->label, "The heat guard has no reading on this laptop");
  EXPECT_EQ(row->kind, MenuItem::Kind::kText);

  // A reading again: normal, and the row goes.
  sim.change([](OrderedJson& m) { m["performance_counters"]["query_fails"] = false; });
  for (int i = 0; i < 5; ++i) advance(2);
  EXPECT_EQ(status_report(st(), now())["heat"], "normal");
  EXPECT_EQ(test::find_item(build_menu(make_menu_model(st(), now()), now()), "heatinfo"), nullptr);
}

TEST_F(Decision, StoppingWithTheLidShutAsksForSleepTheWayTheLidActionWould) {
  send(action::AlwaysAwakeFor{1});
  sim.set_lid_closed(true);
  advance(2);
  EXPECT_TRUE(st().keeping_awake);
  EXPECT_EQ(sleep_requests(), "");
  advance(60);  // the minute runs out with the lid shut
  EXPECT_FALSE(st().keeping_awake);
  EXPECT_EQ(lid_action(), "[1,1]");
  const std::int64_t at = now() - kStart;
  EXPECT_EQ(sleep_requests(), "sleep@" + std::to_string(at) + " ");
  advance(2);  // asked once, not on every tick after
  EXPECT_EQ(sleep_requests(), "sleep@" + std::to_string(at) + " ");
}

TEST_F(Decision, SleepFollowsTheLidActionAndFallsBackToTheDisplay) {
  struct Case {
    const char* name;
    int lid_ac, lid_dc;
    bool plugged, modern_standby, fails;
    const char* expected;
  };
  const Case cases[] = {
      {"do nothing on both", 0, 0, false, false, false, ""},
      {"do nothing on battery only", 1, 0, false, false, false, "sleep"},
      {"hibernate on battery", 1, 2, false, false, false, "hibernate"},
      {"sleep on the charger", 1, 2, true, false, false, "sleep"},
      {"modern standby", 1, 1, false, true, false, "display_off"},
      {"suspend refused", 1, 1, false, false, true, "display_off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir data;
    os::SimMachine machine;
    machine.change([&](OrderedJson& m) {
      m["clock"]["fixed_unix"] = kStart;
      m["power"]["plans"][0]["settings"]["lid_close_action"] = {{"ac", c.lid_ac}, {"dc", c.lid_dc}};
      m["battery"]["ac_line_status"] = c.plugged ? 1 : 0;
      m["capabilities"]["modern_standby"] = c.modern_standby;
      m["sleep"]["suspend_fails"] = c.fails;
    });
    Channel<EngineMessage> messages;
    Cell<MenuModel> menu;
    Engine e{machine.os(), data.path(), messages, menu};
    e.start_up();
    e.run_pass(std::chrono::milliseconds(0));
    messages.send(UiActionMessage{action::AlwaysAwakeFor{1}});
    e.run_pass(std::chrono::milliseconds(0));
    ASSERT_TRUE(e.state().keeping_awake);
    machine.set_lid_closed(true);
    machine.advance_seconds(2);
    e.run_pass(std::chrono::milliseconds(0));
    machine.advance_seconds(60);
    e.run_pass(std::chrono::milliseconds(0));
    ASSERT_FALSE(e.state().keeping_awake);
    const OrderedJson doc = machine.snapshot();
    std::string kinds;
    for (const auto& r : doc["sleep"]["requests"]) kinds += r["kind"].get<std::string>();
    EXPECT_EQ(kinds, c.expected);
    const auto& put_back = doc["power"]["plans"][0]["settings"]["lid_close_action"];
    EXPECT_EQ(put_back["ac"], c.lid_ac);
    EXPECT_EQ(put_back["dc"], c.lid_dc);
  }
}

TEST_F(Decision, SleepNowAsksOnlyWithTheLidOpen) {
  send(action::SleepNow{});
  EXPECT_EQ(sleep_requests(), "sleep@0 ");
  sim.set_lid_closed(true);
  advance(2);
  send(action::SleepNow{});
  EXPECT_EQ(sleep_requests(), "sleep@0 ");
}

}  // namespace
}  // namespace lw
