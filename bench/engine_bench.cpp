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

}  // namespace
