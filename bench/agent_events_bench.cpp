// One tick's reading of the agent-events folder with 50 live hook files: every file is
// read and parsed each tick, since kept files stay until their agent replaces them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "os/os.h"
#include "procs/agent_events.h"

namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

void BM_ReadFiftyEvents(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("lidwarden-bench-events-" + std::to_string(lw::os::current_process_id()));
  std::filesystem::create_directories(dir / "agent-events");
  // A realistic snapshot size, with the hooks' processes at its end.
  lw::Snapshot snapshot;
  for (std::uint32_t pid = 100; pid < 400; ++pid) {
    snapshot.push_back(lw::ProcessInfo{"proc", {}, {}, 0, 130'000'000'000'000'000ULL + pid, pid, 4, true, {}, 0});
  }
  for (int i = 0; i < 50; ++i) {
    const std::uint32_t pid = 350 + static_cast<std::uint32_t>(i);
    std::ofstream(dir / "agent-events" / ("claude-code-" + std::to_string(i) + ".json"), std::ios::binary)
        << R"({"agent":"claude-code","session":"3f1c9a2e-6b0d-4e2f-9a51-)" << i << R"(","state":"waiting","at":)"
        << kNow - 30 << R"(,"pid":)" << pid << R"(,"pidStart":)" << 130'000'000'000'000'000ULL + pid
        << R"(,"detail":"Bash: npm test -- --watch=false"})";
  }
  for (auto _ : state) {
    auto events = lw::read_agent_events(dir, snapshot, kNow);
    if (events.size() != 50) {
      state.SkipWithError("events were deleted");
      break;
    }
    benchmark::DoNotOptimize(events);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadFiftyEvents)->Unit(benchmark::kMicrosecond);

}  // namespace
