// One tick of app throttling while the lid is shut: 600 processes, 5 of them slowed
// already and nothing new to touch, which is every tick but the first. The reference is
// the copy of the same snapshot the engine makes anyway.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "os/process_control.h"
#include "throttle/throttler.h"

namespace {

// Counts what would reach the system; a tick with nothing new must reach nothing.
class CountingControl : public lw::os::ProcessControl {
 public:
  bool pause(std::uint32_t, lw::os::FileTime) override { return ++calls, true; }
  bool resume(std::uint32_t, lw::os::FileTime) override { return ++calls, true; }
  std::optional<std::int64_t> slow(std::uint32_t, lw::os::FileTime) override { return ++calls, 32; }
  bool unslow(std::uint32_t, lw::os::FileTime, std::int64_t) override { return ++calls, true; }
  std::optional<std::string> image_path(std::uint32_t) override { return ++calls, std::nullopt; }
  std::uint64_t calls = 0;
};

class FixedProcesses : public lw::os::Processes {
 public:
  std::uint32_t own_pid() override { return 1; }
  lw::os::FileTime own_start() override { return 1; }
  std::optional<lw::os::FileTime> running_start(std::uint32_t) override { return ++control_.calls, std::nullopt; }
  std::vector<lw::os::ProcessInfo> snapshot() override { return {}; }
  lw::os::ProcessControl& control() override { return control_; }
  CountingControl control_;
};

lw::Snapshot machine_snapshot() {
  static const char* kNames[] = {"svchost", "chrome", "code", "node", "explorer", "runtimebroker", "msedge", "python"};
  lw::Snapshot snapshot;
  for (std::uint32_t pid = 100; pid < 700; ++pid) {
    // Five apps the balanced preset slows, the rest a usual mix.
    std::string name = pid < 105 ? std::string(pid % 2 ? "slack" : "spotify") : kNames[pid % 8];
    if (pid >= 105 && (name == "chrome" || name == "msedge")) name = "code";
    snapshot.push_back(lw::ProcessInfo{name, {}, {}, 0, 130'000'000'000'000'000ULL + pid, pid, 4, true, {}, 0});
  }
  return snapshot;
}

void BM_ApplyThrottlingNothingNew(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("lidwarden-bench-throttle-" + std::to_string(lw::os::current_process_id()));
  std::filesystem::create_directories(dir);
  const lw::Snapshot snapshot = machine_snapshot();
  FixedProcesses processes;
  std::vector<lw::Touched> touched;
  lw::Throttler throttler(processes, dir, touched);
  const std::unordered_set<std::uint32_t> exempt = {300, 301, 302};
  const std::map<std::string, lw::AppRule> rules;
  const lw::ThrottleInput input{snapshot, exempt, lw::Preset::kBalanced, rules};
  throttler.apply(input);  // the first tick slows the five
  if (touched.size() != 5) state.SkipWithError("expected five slowed apps");
  const auto calls = processes.control_.calls;
  for (auto _ : state) {
    throttler.apply(input);
    benchmark::DoNotOptimize(touched);
  }
  if (processes.control_.calls != calls) state.SkipWithError("a tick with nothing new reached the system");
  touched.clear();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ApplyThrottlingNothingNew);

void BM_ReferenceSnapshotCopy(benchmark::State& state) {
  const lw::Snapshot snapshot = machine_snapshot();
  for (auto _ : state) {
    lw::Snapshot copy = snapshot;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ReferenceSnapshotCopy);

}  // namespace
