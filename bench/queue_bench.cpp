// The request folder's costs: the idle pass the engine makes four times a second all day
// (no folder yet, or an empty one), and one request answered end to end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/json_file.h"
#include "engine/commands/queue.h"
#include "os/os.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'700'000'000;

struct Rig {
  Rig() { fs::create_directories(dir); }
  ~Rig() { fs::remove_all(dir); }
  fs::path dir = fs::temp_directory_path() / ("lidwarden-queue-bench-" + std::to_string(lw::os::current_process_id()));
  lw::Dispatch dispatch = [](const std::string&, const lw::Json&) { return lw::Json{{"ok", true}}; };
};

void BM_QueueIdleNoFolder(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) benchmark::DoNotOptimize(lw::serve_requests(rig.dir, kNow, rig.dispatch));
}
BENCHMARK(BM_QueueIdleNoFolder);

void BM_QueueIdleEmptyFolder(benchmark::State& state) {
  Rig rig;
  fs::create_directory(rig.dir / "requests");
  for (auto _ : state) benchmark::DoNotOptimize(lw::serve_requests(rig.dir, kNow, rig.dispatch));
}
BENCHMARK(BM_QueueIdleEmptyFolder);

// What the companion tool and the engine do together for one command: write the request
// under a temporary name and rename it, serve, read the reply and delete it.
void BM_QueueOneRequest(benchmark::State& state) {
  Rig rig;
  const fs::path requests = rig.dir / "requests";
  fs::create_directory(requests);
  const fs::path temp = requests / "bench.tmp";
  const fs::path request = requests / "bench.json";
  const fs::path reply = rig.dir / "replies" / "bench.json";
  for (auto _ : state) {
    std::ofstream(temp) << R"({"cmd":"status","args":{}})";
    fs::rename(temp, request);
    // Real "now": a freshly written file must not count as stale.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    benchmark::DoNotOptimize(lw::serve_requests(rig.dir, now, rig.dispatch));
    const auto text = lw::read_file(reply);
    if (!text) state.SkipWithError("no reply");
    fs::remove(reply);
  }
}
BENCHMARK(BM_QueueOneRequest);

}  // namespace
