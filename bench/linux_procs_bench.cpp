// What a tick costs on a real Linux machine: the process snapshot, measured against the
// least work any /proc listing can do, and the walk over an agent's session folder.
// bench/procs_vs_ps.sh sets the stage (extra processes, a 20,000-entry tree) and puts
// the figures next to ps and find.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <limits>

#include "os/linux/proc_floor.h"
#include "os/os.h"
#include "os/process_chain.h"

namespace {

// Steady state: every process was seen by an earlier snapshot.
void BM_Snapshot(benchmark::State& state) {
  auto backend = lw::os::make_native_backend();
  lw::os::Processes& processes = backend->os().processes;
  std::size_t count = processes.snapshot().size();
  for (auto _ : state) {
    auto list = processes.snapshot();
    count = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

// The first snapshot of a run, which learns every process.
void BM_SnapshotFirst(benchmark::State& state) {
  for (auto _ : state) {
    auto backend = lw::os::make_native_backend();
    auto list = backend->os().processes.snapshot();
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_SnapshotFirst)->Unit(benchmark::kMicrosecond);

// What `lidwarden hook` reads instead of the first snapshot: every process above it, one
// by one, as far as the chain goes (a hook stops at its agent, usually sooner).
void BM_OwnAncestors(benchmark::State& state) {
  std::size_t count = 0;
  for (auto _ : state) {
    count = 0;
    lw::os::visit_own_ancestors([&](const lw::os::ProcessInfo& p) {
      benchmark::DoNotOptimize(p.name.data());
      ++count;
      return true;
    });
  }
  state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(BM_OwnAncestors)->Unit(benchmark::kMicrosecond);

// List /proc and read every stat file once: no snapshot can do less.
void BM_SnapshotFloor(benchmark::State& state) {
  std::size_t count = 0;
  for (auto _ : state) benchmark::DoNotOptimize(count = lw::os::linux_proc::read_every_stat_once());
  state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(BM_SnapshotFloor)->Unit(benchmark::kMicrosecond);

// A CPU-clock read for every process of a table taken once, as the floor program does
// every two seconds: what a steady snapshot cannot skip.
void BM_ClockFloor(benchmark::State& state) {
  const std::vector<clockid_t> clocks = lw::os::linux_proc::process_clocks();
  for (auto _ : state) benchmark::DoNotOptimize(lw::os::linux_proc::read_clocks(clocks));
  state.counters["processes"] = static_cast<double>(clocks.size());
}
BENCHMARK(BM_ClockFloor)->Unit(benchmark::kMicrosecond);

// The session-folder walk over the tree named by LIDWARDEN_BENCH_TREE, without a budget
// so it covers the same entries as find does.
void BM_NewestWriteTime(benchmark::State& state) {
  const char* tree = std::getenv("LIDWARDEN_BENCH_TREE");
  if (tree == nullptr) {
    state.SkipWithError("LIDWARDEN_BENCH_TREE names no folder");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        lw::os::newest_write_time_under(tree, 5, std::numeric_limits<std::size_t>::max()));
  }
}
BENCHMARK(BM_NewestWriteTime)->Unit(benchmark::kMicrosecond);

}  // namespace
