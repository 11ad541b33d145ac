#include <gtest/gtest.h>

#include "common/json_file.h"
#include "engine/engine.h"
#include "os/sim/sim_machine.h"
#include "power/markers.h"
#include "power/restore.h"
#include "settings/files.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";

class EnginePower : public ::testing::Test {
 protected:
  EnginePower() {
    sim.change([](OrderedJson& m) { m["clock"]["fixed_unix"] = 1'700'000'000; });
  }
  void pass(double advance = 2) {
    sim.advance_seconds(advance);
    engine.run_pass(std::chrono::milliseconds(0));
  }
  std::string lid_action() {
    const OrderedJson doc = sim.snapshot();
    const auto& s = doc["power"]["plans"][0]["settings"]["lid_close_action"];
    return "[" + s["ac"].dump() + "," + s["dc"].dump() + "]";
  }
  void refuse_writes(bool refuse) { sim.change([&](OrderedJson& m) { m["power"]["writes_refused"] = refuse; }); }

  test::TempDir dir;
  os::SimMachine sim;
  Channel<EngineMessage> inbox;
  Cell<MenuModel> cell;
  Engine engine{sim.os(), dir.path(), inbox, cell};
};

TEST_F(EnginePower, StartUpPutsBackWhatACrashedRunLeft) {
  sim.change([](OrderedJson& m) { m["power"]["plans"][0]["settings"]["lid_close_action"] = {{"ac", 0}, {"dc", 0}}; });
  Restore left;
  left.lid_action = {{1, 1}};
  left.lid_scheme = kBalanced;
  ASSERT_FALSE(save_restore(dir.path(), left));
  write_hold_marker(dir.path(), 1);
  engine.start_up();
  EXPECT_EQ(lid_action(), "[1,1]");
  EXPECT_FALSE(std::filesystem::exists(dir / "restore.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "hold"));
  EXPECT_TRUE(engine.state().has_lid);
  EXPECT_FALSE(engine.state().lid_closed);
}

TEST_F(EnginePower, KeepingAwakeWritesTheHoldMarkerAndQuitPutsEverythingBack) {
  engine.start_up();
  ASSERT_EQ(engine.begin_keep_awake("Codex is working", 1'700'000'100), std::nullopt);
  EXPECT_EQ(lid_action(), "[0,0]");
  EXPECT_EQ(read_file(dir / "hold"), "1700000100");
  EXPECT_EQ(engine.quit(), 0);
  EXPECT_EQ(lid_action(), "[1,1]");
  EXPECT_FALSE(std::filesystem::exists(dir / "hold"));
  EXPECT_FALSE(std::filesystem::exists(dir / "restore.json"));
}

TEST_F(EnginePower, QuitKeepsTheHoldMarkerWhenThePutBackFails) {
  engine.start_up();
  ASSERT_EQ(engine.begin_keep_awake("x", 1'700'000'100), std::nullopt);
  refuse_writes(true);
  EXPECT_EQ(engine.quit(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "hold"));
  EXPECT_TRUE(read_restore(read_file(dir / "restore.json").value_or("")).lid_action.has_value());
}

TEST_F(EnginePower, AFailedPutBackIsRetriedEveryTick) {
  engine.start_up();
  pass(0);
  ASSERT_EQ(engine.begin_keep_awake("x", 1'700'000'000), std::nullopt);
  refuse_writes(true);
  engine.end_keep_awake();
  EXPECT_TRUE(engine.state().put_back_pending);
  EXPECT_EQ(engine.state().put_back_warning, "Couldn't put back what closing the lid does");
  pass();
  EXPECT_TRUE(engine.state().put_back_pending);
  EXPECT_TRUE(std::filesystem::exists(dir / "hold"));
  refuse_writes(false);
  pass();
  EXPECT_FALSE(engine.state().put_back_pending);
  EXPECT_EQ(lid_action(), "[1,1]");
  EXPECT_FALSE(std::filesystem::exists(dir / "hold"));
  EXPECT_FALSE(std::filesystem::exists(dir / "restore.json"));
}

TEST_F(EnginePower, TheLidCountsClosedUnlessAnExternalMonitorIsOn) {
  engine.start_up();
  pass(0);
  const struct {
    const char* label;
    bool closed;
    OrderedJson displays;
    bool lid_closed;
  } cases[] = {
      {"open", false, {{"active", {{{"output", "internal"}}}}, {"query_fails", false}}, false},
      {"closed, panel only", true, {{"active", {{{"output", "internal"}}}}, {"query_fails", false}}, true},
      {"closed, external monitor", true, {{"active", {{{"output", "hdmi"}}}}, {"query_fails", false}}, false},
      {"closed, no active path", true, {{"active", OrderedJson::array()}, {"query_fails", false}}, true},
      {"closed, query fails", true, {{"active", {{{"output", "hdmi"}}}}, {"query_fails", true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    sim.change([&](OrderedJson& m) { m["displays"] = c.displays; });
    sim.set_lid_closed(c.closed);
    pass();
    EXPECT_EQ(engine.state().lid_closed, c.lid_closed);
  }
}

TEST_F(EnginePower, TheGuardCheckRunsOnTick7OfEvery15WhileAwake) {
  engine.start_up();
  pass(0);  // tick 1
  ASSERT_TRUE(std::holds_alternative<Hold>(engine.add_hold("x", std::nullopt, std::nullopt)));
  ASSERT_TRUE(engine.state().keeping_awake);
  sim.change([](OrderedJson& m) { m["power"]["plans"][0]["settings"]["lid_close_action"] = {{"ac", 1}, {"dc", 0}}; });
  for (int tick = 2; tick <= 6; ++tick) pass();
  EXPECT_EQ(lid_action(), "[1,0]");
  pass();  // tick 7
  EXPECT_EQ(lid_action(), "[0,0]");
  ASSERT_TRUE(engine.state().lid_action_warning.has_value());
  engine.end_holds(std::nullopt);
  pass();
  EXPECT_FALSE(engine.state().lid_action_warning.has_value());
}

}  // namespace
}  // namespace lw
