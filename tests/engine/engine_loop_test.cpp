#include "engine/engine.h"

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "os/sim/sim_machine.h"
#include "power/markers.h"
#include "settings/files.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

constexpr std::int64_t kStart = 1'700'000'000;

class EngineLoop : public ::testing::Test {
 protected:
  EngineLoop() {
    sim.change([](OrderedJson& m) { m["clock"] = {{"fixed_unix", kStart}, {"offset_seconds", 0}}; });
  }

  // One pass that neither waits for a message nor sleeps: the simulated clock decides.
  bool pass() { return engine.run_pass(std::chrono::milliseconds(0)); }
  std::uint64_t posts() { return sim.ui_loop().model_changed_posts(); }
  std::string alive() { return read_file(dir / "alive").value_or("<missing>"); }

  test::TempDir dir;
  os::SimMachine sim;
  Channel<EngineMessage> inbox;
  Cell<MenuModel> cell;
  Engine engine{sim.os(), dir.path(), inbox, cell};
};

TEST_F(EngineLoop, FirstTickRunsAtOnceAndWritesTheHeartbeat) {
  engine.start_up();
  EXPECT_FALSE(pass());
  EXPECT_EQ(engine.state().tick_count, 1u);
  const auto pid = sim.os().processes.own_pid();
  const auto start = sim.os().processes.own_start();
  EXPECT_NE(start, 0u);
  EXPECT_EQ(alive(), std::to_string(kStart) + " " + std::to_string(pid) + " " + std::to_string(start));
  EXPECT_FALSE(std::filesystem::exists(dir / ("alive.tmp" + std::to_string(pid))));
}

TEST_F(EngineLoop, TicksOnlyAfterTwoWholeSeconds) {
  engine.start_up();
  pass();
  sim.advance_seconds(1.999);
  pass();
  EXPECT_EQ(engine.state().tick_count, 1u);
  sim.advance_seconds(0.001);
  pass();
  EXPECT_EQ(engine.state().tick_count, 2u);
  EXPECT_EQ(alive().substr(0, 10), std::to_string(kStart + 2));
}

TEST_F(EngineLoop, AGapOf46SecondsOrMoreIsAWake) {
  const struct { double gap; std::uint64_t wakes; bool snoozed_after; } cases[] = {
      {50, 1, false}, {46, 1, false}, {45, 0, true}, {30, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    test::TempDir own_dir;
    os::SimMachine machine;
    machine.change([](OrderedJson& m) { m["clock"]["fixed_unix"] = kStart; });
    Engine e(machine.os(), own_dir.path(), inbox, cell);
    e.start_up();
    e.run_pass(std::chrono::milliseconds(0));
    e.mutable_state().snoozed = true;
    machine.advance_seconds(c.gap);
    e.run_pass(std::chrono::milliseconds(0));
    EXPECT_EQ(e.state().tick_count, 2u);
    EXPECT_EQ(e.state().wake_count, c.wakes);
    EXPECT_EQ(e.state().snoozed, c.snoozed_after);
  }
}

TEST_F(EngineLoop, PublishesOnlyAfterAPassThatDidSomething) {
  engine.start_up();
  pass();  // the first tick publishes
  EXPECT_EQ(posts(), 1u);
  ASSERT_TRUE(cell.take().has_value());

  sim.advance_seconds(0.5);
  pass();  // nothing to do
  EXPECT_EQ(posts(), 1u);
  EXPECT_FALSE(cell.take().has_value());

  inbox.send(UiActionMessage{action::ToggleHeatGuard{}});
  pass();  // a handled message publishes at once, without waiting for a tick
  EXPECT_EQ(engine.state().tick_count, 1u);
  EXPECT_EQ(posts(), 2u);
  EXPECT_TRUE(cell.take().has_value());

  sim.advance_seconds(2);
  pass();  // a tick that changes nothing the menu shows wakes nobody
  EXPECT_EQ(engine.state().tick_count, 2u);
  EXPECT_EQ(posts(), 2u);
  EXPECT_FALSE(cell.take().has_value());

  inbox.send(UiActionMessage{action::ToggleHeatGuard{}});
  pass();
  EXPECT_EQ(posts(), 3u);
  ASSERT_TRUE(cell.take().has_value());
}

TEST_F(EngineLoop, OneMessagePerPass) {
  engine.start_up();
  pass();
  inbox.send(UiActionMessage{action::EndAllHolds{}});
  inbox.send(QuitMessage{});
  EXPECT_FALSE(pass());
  EXPECT_TRUE(pass());
}

TEST_F(EngineLoop, QuitEndsTheLoopWithCodeZero) {
  engine.start_up();
  inbox.send(QuitMessage{});
  EXPECT_TRUE(pass());
  EXPECT_EQ(engine.quit(), 0);
  EXPECT_FALSE(engine.state().keeping_awake);
}

TEST_F(EngineLoop, StartUpDeletesAStaleHoldMarker) {
  write_hold_marker(dir.path(), kStart - 600);
  ASSERT_EQ(read_file(dir / "hold"), std::to_string(kStart - 600));
  engine.start_up();
  EXPECT_FALSE(std::filesystem::exists(dir / "hold"));
}

TEST_F(EngineLoop, StartUpCreatesAMissingDataDirectory) {
  Engine e(sim.os(), dir / "deeper" / "Lidwarden", inbox, cell);
  e.start_up();
  e.run_pass(std::chrono::milliseconds(0));
  EXPECT_TRUE(std::filesystem::exists(dir / "deeper" / "Lidwarden" / "alive"));
}

TEST_F(EngineLoop, AnUnwritableDataDirectoryDoesNotStopTheLoop) {
  // A plain file where the folder should be: every write fails, the loop carries on.
  ASSERT_FALSE(write_atomic(dir / "blocked", "x"));
  Engine e(sim.os(), dir / "blocked", inbox, cell);
  e.start_up();
  EXPECT_FALSE(e.run_pass(std::chrono::milliseconds(0)));
  EXPECT_EQ(e.state().tick_count, 1u);
}

}  // namespace
}  // namespace lw
