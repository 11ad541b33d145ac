// Sleep and wake with the lid shut: the resume timer as the machine holds it, the phone
// check-in after a wake, and the scheduled wake.
#include <gtest/gtest.h>

#include "common/json_file.h"
#include "engine/engine.h"
#include "engine/commands/reports.h"
#include "engine/model_fill.h"
#include "menu/menu.h"
#include "tests/menu/menu_support.h"
#include "support/engine_rig.h"

namespace lw {
namespace {

class EngineWake : public test::EngineRig {
 protected:
  // "armed due_unix" as the machine file shows the timer.
  std::string machine_timer() {
    const OrderedJson m = sim.snapshot();
    return m["wake_timer"]["armed"].dump() + " " + m["wake_timer"]["due_unix"].dump();
  }
  std::string armed_for(std::int64_t seconds) { return "true " + std::to_string(now() + seconds); }
  std::vector<std::string> held_reasons() {
    std::vector<std::string> out;
    const OrderedJson m = sim.snapshot();
    for (const auto& r : m["power_requests"]["held"]) out.push_back(r["reason"].get<std::string>());
    return out;
  }
  // Every sleep request, as "unix kind".
  std::vector<std::string> sleep_requests() {
    std::vector<std::string> out;
    const OrderedJson m = sim.snapshot();
    for (const auto& r : m["sleep"]["requests"]) {
      out.push_back(r["unix"].dump() + " " + r["kind"].get<std::string>());
    }
    return out;
  }
  std::string lid_action() {
    const OrderedJson m = sim.snapshot();
    const auto& s = m["power"]["plans"][0]["settings"]["lid_close_action"];
    return "[" + s["ac"].dump() + "," + s["dc"].dump() + "]";
  }
  std::string headline_detail() { return make_menu_model(st(), now()).headline_detail; }
  // The rows of the Waking Up submenu that speak of the power plan, joined by blanks.
  std::string waking_rows_about_the_plan() {
    const auto menu = build_menu(make_menu_model(st(), now()), now());
    std::string rows;
    for (const std::string& id : test::child_ids(menu, "waking")) {
      if (id.rfind("wakeoff:", 0) == 0) rows += (rows.empty() ? "" : " ") + test::find_item(menu, id)->label;
    }
    return rows;
  }
  // Check-ins every `minutes`, the lid shut, and the tick that notices it.
  void asleep_with_check_ins(std::uint32_t minutes) {
    start();
    send(action::SetCheckInInterval{minutes});
    sim.set_lid_closed(true);
    advance(2);
  }
};

TEST_F(EngineWake, ACheckInHoldsTheLaptopAwake25SecondsThenSleepsWithTheTimerSetAgain) {
  asleep_with_check_ins(15);
  EXPECT_EQ(machine_timer(), armed_for(900));
  EXPECT_TRUE(sleep_requests().empty());

  advance(900);  // the timer woke the laptop
  const std::int64_t woke = now();
  EXPECT_EQ(st().wake_count, 1u);
  EXPECT_EQ(machine_timer(), "false null");
  EXPECT_EQ(held_reasons(), std::vector<std::string>{"Lidwarden: Checking for phone commands"});
  EXPECT_EQ(lid_action(), "[0,0]");
  EXPECT_EQ(read_file(dir / "hold"), std::to_string(woke));
  EXPECT_EQ(headline_detail(), "Checking for phone commands");

  for (int i = 0; i < 12; ++i) advance(2);  // 24 s: still checking
  EXPECT_EQ(held_reasons().size(), 1u);
  EXPECT_TRUE(sleep_requests().empty());

  advance(2);
  EXPECT_TRUE(held_reasons().empty());
  EXPECT_EQ(lid_action(), "[1,1]");
  EXPECT_FALSE(std::filesystem::exists(dir / "hold"));
  EXPECT_EQ(machine_timer(), armed_for(900));
  EXPECT_EQ(sleep_requests(), std::vector<std::string>{std::to_string(woke + 26) + " sleep"});
  EXPECT_EQ(headline_detail(), "No agent is working right now");
}

TEST_F(EngineWake, OnlyAGapOf46SecondsOrMoreCountsAsAWake) {
  asleep_with_check_ins(30);
  const std::string timer = machine_timer();
  for (const double gap : {2.0, 2.0, 45.0}) {
    SCOPED_TRACE(gap);
    advance(gap);
    EXPECT_EQ(st().wake_count, 0u);
    EXPECT_FALSE(st().check_in.active);
    EXPECT_EQ(machine_timer(), timer);
  }
  advance(46);
  EXPECT_EQ(st().wake_count, 1u);
  EXPECT_TRUE(st().check_in.active);
}

TEST_F(EngineWake, AKeepAwakeDuringACheckInEndsItWithoutPuttingBackOrSleeping) {
  asleep_with_check_ins(15);
  advance(900);
  ASSERT_TRUE(st().check_in.active);
  engine.add_hold("Deploying", 60.0, std::nullopt);  // say, from the phone
  advance(2);
  EXPECT_FALSE(st().check_in.active);
  for (int i = 0; i < 20; ++i) advance(2);
  EXPECT_TRUE(st().keeping_awake);
  EXPECT_EQ(held_reasons().size(), 1u);
  EXPECT_EQ(lid_action(), "[0,0]");
  EXPECT_TRUE(sleep_requests().empty());
  EXPECT_EQ(machine_timer(), "false null");
  EXPECT_EQ(headline_detail(), "Deploying");
}

TEST_F(EngineWake, StoppingWithTheLidShutAsksForSleepWithTheTimerSet) {
  asleep_with_check_ins(15);
  engine.add_hold("Deploying", 1.0, std::nullopt);
  advance(2);
  EXPECT_EQ(machine_timer(), "false null");  // no timer while kept awake
  while (st().keeping_awake && now() < kStart + 120) advance(2);
  EXPECT_EQ(machine_timer(), armed_for(900));
  EXPECT_EQ(sleep_requests(), std::vector<std::string>{std::to_string(now()) + " sleep"});
}

TEST_F(EngineWake, AWakeNearTheWakeTimeBecomesTheScheduledWakeHold) {
  start();
  const std::int64_t wake_at = now() + 100;
  engine.update_config([&](Config& c) {
    c.wake_at = static_cast<std::uint64_t>(wake_at);
    c.wake_for_minutes = 45;
  });
  sim.set_lid_closed(true);
  advance(2);
  EXPECT_EQ(machine_timer(), armed_for(60));
  ASSERT_EQ(OrderedJson::parse(read_file(dir / "config.json").value_or("{}"))["wakeAt"], wake_at);

  advance(60);  // woke 38 s before the wake time: close enough
  EXPECT_EQ(OrderedJson::parse(read_file(dir / "config.json").value_or("{}"))["wakeAt"], nullptr);
  ASSERT_EQ(st().holds.size(), 1u);
  EXPECT_EQ(st().holds[0].reason, "Scheduled wake");
  EXPECT_EQ(st().holds[0].until, static_cast<std::uint64_t>(now() + 45 * 60));
  EXPECT_FALSE(st().check_in.active);
  EXPECT_EQ(held_reasons(), std::vector<std::string>{"Lidwarden: Scheduled wake"});
  EXPECT_EQ(machine_timer(), "false null");
}

TEST_F(EngineWake, AWakeTimeFurtherAwayRunsACheckInAndKeepsTheWakeTime) {
  start();
  const std::int64_t wake_at = now() + 2 * 3600;
  engine.update_config([&](Config& c) {
    c.wake_at = static_cast<std::uint64_t>(wake_at);
    c.check_in_minutes = 30;
  });
  sim.set_lid_closed(true);
  advance(2);
  EXPECT_EQ(machine_timer(), armed_for(1800));
  advance(1800);
  EXPECT_TRUE(st().check_in.active);
  EXPECT_EQ(st().config.wake_at, static_cast<std::uint64_t>(wake_at));
  EXPECT_TRUE(st().holds.empty());
}

// Windows 8 and later count only time awake on a relative timer: only an absolute one
// ends the sleep the program asked for, in time for the check-in.
TEST_F(EngineWake, ASleepThatReallySleepsEndsAtTheTimerForTheCheckIn) {
  sim.change([](OrderedJson& m) { m["sleep"]["sleeps"] = true; });
  asleep_with_check_ins(15);
  engine.add_hold("Deploying", 1.0, std::nullopt);
  advance(2);
  while (st().keeping_awake && sleep_requests().empty()) advance(2);
  ASSERT_EQ(sleep_requests().size(), 1u);
  const std::int64_t asked = std::stoll(sleep_requests()[0]);
  EXPECT_EQ(now(), asked + 900);  // asleep until the timer fired
  EXPECT_EQ(machine_timer(), "false null");

  engine.run_pass(std::chrono::milliseconds(0));
  EXPECT_EQ(st().wake_count, 1u);
  EXPECT_EQ(held_reasons(), std::vector<std::string>{"Lidwarden: Checking for phone commands"});
}

TEST_F(EngineWake, WakeTimersOffInThePlanAreNamedAndNoTimerIsClaimed) {
  sim.change([](OrderedJson& m) { m["power"]["plans"][0]["settings"]["wake_timers"] = {{"ac", 1}, {"dc", 0}}; });
  asleep_with_check_ins(15);
  EXPECT_FALSE(st().wake_timer.armed);
  EXPECT_EQ(machine_timer(), "false null");
  const std::string said =
      "Wake timers are switched off in the power plan, so check-ins and the scheduled wake can't wake the laptop: "
      "turn on Control Panel > Power Options > Change plan settings > Change advanced power settings > Sleep > "
      "Allow wake timers (\"Enable\", on battery and plugged in).";
  EXPECT_EQ(status_report(st(), now())["wake_warning"], said);
  EXPECT_EQ(waking_rows_about_the_plan(), said);

  // On the charger the plan allows them: the timer is set and the sentence goes.
  sim.set_battery(80, 20000, true, true);
  advance(2);
  EXPECT_EQ(machine_timer(), armed_for(900));
  EXPECT_FALSE(status_report(st(), now()).contains("wake_warning"));
  EXPECT_EQ(waking_rows_about_the_plan(), "");
}

TEST_F(EngineWake, AMachineThatCannotWakeForTimersLeavesTheTimerUnarmed) {
  sim.change([](OrderedJson& m) { m["wake_timer"]["supported"] = false; });
  asleep_with_check_ins(15);
  EXPECT_FALSE(st().wake_timer.armed);
  EXPECT_EQ(machine_timer(), "false null");
}

}  // namespace
}  // namespace lw
