#include <gtest/gtest.h>

#include "common/json_file.h"
#include "engine/engine.h"
#include "os/sim/sim_machine.h"
#include "support/engine_rig.h"

namespace lw {
namespace {

class EngineBattery : public test::EngineRig {
 protected:
  MenuModel model() { return *cell.take(); }
};

TEST_F(EngineBattery, LearnsTheOpenLidDrawAndSavesItEveryThirtiethTickAndAtQuit) {
  sim.set_battery(60, -8000, false, false);
  start();  // tick 1 learns 8 W
  ASSERT_TRUE(st().battery);
  EXPECT_EQ(st().learned.open_watts, 8.0);
  sim.set_battery(60, -10000, false, false);
  advance(2);
  ASSERT_TRUE(st().learned.open_watts);
  EXPECT_NEAR(*st().learned.open_watts, 8.3, 1e-9);
  EXPECT_FALSE(read_file(dir.path() / "learned.json"));
  while (st().tick_count < 30) advance(2);
  EXPECT_TRUE(read_file(dir.path() / "learned.json"));

  sim.set_battery(60, -4000, false, false);
  advance(2);
  EXPECT_EQ(engine.quit(), 0);
  EXPECT_EQ(*read_file(dir.path() / "learned.json"), learned_text(st().learned));
  EXPECT_EQ(load_learned(dir.path()), st().learned);
}

TEST_F(EngineBattery, ChargingClearsTheFloorOverride) {
  sim.set_battery(10, -6000, false, false);
  start();
  inbox.send(UiActionMessage{action::SetBatteryFloor{20}});
  engine.run_pass(std::chrono::milliseconds(0));
  inbox.send(UiActionMessage{action::KeepGoingBelowLimit{}});
  engine.run_pass(std::chrono::milliseconds(0));
  EXPECT_TRUE(st().battery_floor_override);
  advance(2);
  EXPECT_TRUE(st().battery_floor_override);
  sim.set_battery(11, 1500, true, true);
  advance(2);
  EXPECT_FALSE(st().battery_floor_override);
}

TEST_F(EngineBattery, TheMenuLineUsesTheClosedLidEstimate) {
  // 60 % above a 15 % floor, 50 Wh and the default 3 W draw: 7.5 hours.
  sim.change([](OrderedJson& m) { m["battery"]["full_mwh"] = 50000; });
  sim.set_battery(60, -8000, false, false);
  start();
  inbox.send(UiActionMessage{action::SetBatteryFloor{15}});
  engine.run_pass(std::chrono::milliseconds(0));
  EXPECT_EQ(model().battery_line, "60% \xc2\xb7 about 7 h 30 min with the lid closed");

  sim.change([](OrderedJson& m) { m["battery"]["present"] = false; });
  advance(2);
  EXPECT_FALSE(model().battery_line);
}

TEST_F(EngineBattery, TheWarningFollowsTheReadingWithinFifteenTicks) {
  sim.change([](OrderedJson& m) { m["battery"]["status_fails"] = true; });
  start();
  EXPECT_EQ(st().battery_warning, "Can't read the battery, so the battery limit can't stop it");
  sim.change([](OrderedJson& m) { m["battery"]["status_fails"] = false; });
  for (int i = 0; i < 14; ++i) advance(2);
  EXPECT_TRUE(st().battery_warning);  // checked on ticks 1, 16, 31, ...
  advance(2);
  EXPECT_FALSE(st().battery_warning);
}

TEST_F(EngineBattery, ALaptopWithoutALidGetsNoWarning) {
  sim.change([](OrderedJson& m) {
    m["capabilities"]["lid_present"] = false;
    m["battery"]["present"] = false;
  });
  start();
  EXPECT_FALSE(st().battery);
  EXPECT_FALSE(st().battery_warning);
}

}  // namespace
}  // namespace lw
