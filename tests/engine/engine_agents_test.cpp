/*
 * Runs the real engine against a simulated machine, one pass at a time, and looks at the agents,
 * claimed processes and app suggestions in its state. A tick has to raise the process's CPU
 * counter first, then move the clock by two seconds, then run the pass, because the engine works
 * out CPU use from the change between passes.
 */
#include <gtest/gtest.h>

#include "common/json_file.h"
#include "engine/engine.h"
#include "os/sim/sim_machine.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

class EngineAgents : public ::testing::Test {
 protected:
  EngineAgents() {
    sim.change([](OrderedJson& m) { m["clock"]["fixed_unix"] = 1'700'000'000; });
    os::SimProcess claude;
    claude.pid = 7000;
    claude.parent = 4012;
    claude.name = "claude.exe";
    claude.path = "C:\\Users\\dev\\.local\\bin\\claude.exe";
    sim.add_process(claude);
    engine.start_up();
  }
  // One tick 2 s later, during which the process used `percent` of a core.
  void tick_with_cpu(double percent) {
    // Two seconds are 2e9 ns, so one percent of a core is 2e7 ns; 50 percent adds 1e9 to the
    // counter.
    sim.change([&](OrderedJson& m) {
      for (auto& p : m["processes"]) {
        if (p["pid"] == 7000) p["cpu_ns"] = p["cpu_ns"].get<std::uint64_t>() + static_cast<std::uint64_t>(percent * 2e7);
      }
    });
    sim.advance_seconds(2);
    engine.run_pass(std::chrono::milliseconds(0));
  }
  const AgentStatus& claude() { return engine.state().agent_watch.agents.at(0); }

  // The engine is built from the members above it, so it has to stay declared last. It is then
  // also destroyed first.
  test::TempDir dir;
  os::SimMachine sim;
  Channel<EngineMessage> inbox;
  Cell<MenuModel> cell;
  Engine engine{sim.os(), dir.path(), inbox, cell};
};

TEST_F(EngineAgents, AClaudeProcessBurningCpuIsWorking) {
  tick_with_cpu(0);  // the first tick has no CPU figures
  ASSERT_EQ(engine.state().agent_watch.agents.size(), 1u);
  EXPECT_EQ(claude().key, "claude-code");
  EXPECT_EQ(claude().last_active, 0u);
  tick_with_cpu(50);
  EXPECT_NEAR(claude().cpu, 50.0, 0.01);
  // The second tick ends four seconds after the fixed start time.
  EXPECT_EQ(claude().last_active, static_cast<std::uint64_t>(1'700'000'004));
  tick_with_cpu(0.5);  // quiet: the last activity stays where it was
  EXPECT_EQ(claude().last_active, static_cast<std::uint64_t>(1'700'000'004));
  // Its tree and the hosts above it are claimed.
  EXPECT_TRUE(engine.state().agent_watch.claimed.contains(7000));
  // 4012 is the parent given to the process in the fixture.
  EXPECT_TRUE(engine.state().agent_watch.claimed.contains(4012));
}

TEST_F(EngineAgents, BusyAppsAreOfferedOnTicksThatLeave2) {
  os::SimProcess blender;
  blender.pid = 7100;
  blender.parent = 4012;
  blender.name = "Blender.exe";
  sim.add_process(blender);
  const auto tick = [&] {
    sim.change([&](OrderedJson& m) {
      for (auto& p : m["processes"]) {
        // 0.4 s of CPU time in a 2 s tick.
        if (p["pid"] == 7100) p["cpu_ns"] = p["cpu_ns"].get<std::uint64_t>() + 400'000'000;  // 20 %
      }
    });
    sim.advance_seconds(2);
    engine.run_pass(std::chrono::milliseconds(0));
  };
  tick();  // tick 1: no figures yet
  EXPECT_TRUE(engine.state().watch_suggestions.empty());
  tick();  // tick 2
  // The suggestion uses the process name in lower case and without its extension.
  EXPECT_EQ(engine.state().watch_suggestions, (std::vector<WatchSuggestion>{{"blender", "blender"}}));
  // Later ticks no longer see the app busy, but the old suggestion has to stay until tick 32, the
  // next one that leaves 2 when divided by 30.
  sim.set_exited(7100);
  while (engine.state().tick_count < 31) tick();
  EXPECT_EQ(engine.state().watch_suggestions.size(), 1u);  // refreshed only every 30 ticks
  tick();  // tick 32
  EXPECT_TRUE(engine.state().watch_suggestions.empty());
}

}  // namespace
}  // namespace lw
