// The engine's steady-state costs on the simulated laptop: an idle loop pass (the engine
// wakes four times a second) and a tick (every two seconds).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "engine/engine.h"
#include "os/sim/sim_machine.h"

namespace {

struct Rig {
  Rig() {
    std::filesystem::create_directories(dir);
    sim.change([](lw::OrderedJson& m) { m["clock"]["fixed_unix"] = 1'700'000'000; });
    engine.start_up();
  }
  ~Rig() { std::filesystem::remove_all(dir); }
  // Set before the engine is built from it.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lidwarden-bench-" + std::to_string(lw::os::current_process_id()));
  lw::os::SimMachine sim;
  lw::Channel<lw::EngineMessage> inbox;
  lw::Cell<lw::MenuModel> cell;
  lw::Engine engine{sim.os(), dir, inbox, cell};
};

void BM_IdlePass(benchmark::State& state) {
  Rig rig;
  rig.engine.run_pass(std::chrono::milliseconds(0));  // the first tick
  for (auto _ : state) rig.engine.run_pass(std::chrono::milliseconds(0));
}
BENCHMARK(BM_IdlePass);

void BM_Tick(benchmark::State& state) {
  Rig rig;
  std::int64_t now = 1'700'000'000;
  for (auto _ : state) rig.engine.tick(now += 2);
}
BENCHMARK(BM_Tick);

// The keep-awake decision in steady state: already awake, nothing to start or stop.
void fill(lw::EngineState& state, std::size_t holds, std::size_t agents) {
  for (std::size_t i = 0; i < holds; ++i) {
    lw::Hold hold;
    hold.id = "0000000" + std::to_string(i);
    hold.reason = "Hold " + std::to_string(i);
    hold.until = 1'800'000'000;
    hold.created = 1'700'000'000;
    state.holds.push_back(hold);
  }
  for (std::size_t i = 0; i < agents; ++i) {
    lw::AgentStatus agent;
    agent.key = "agent-" + std::to_string(i);
    agent.name = "Agent " + std::to_string(i);
    agent.instances = 2;
    agent.last_active = 1'700'000'000 - i;
    state.agent_watch.agents.push_back(agent);
  }
}

void BM_Evaluate(benchmark::State& state) {
  Rig rig;
  fill(rig.engine.mutable_state(), static_cast<std::size_t>(state.range(0)), 10);
  rig.engine.evaluate(1'700'000'001);  // starts keeping awake
  for (auto _ : state) rig.engine.evaluate(1'700'000'002);
}
BENCHMARK(BM_Evaluate)->Arg(10)->Arg(0)->ArgName("holds");

}  // namespace
