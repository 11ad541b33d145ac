// A flood of requests dropped into the request folder at once, against the built app: the
// app keeps ticking (its heartbeat never goes stale, so neither the companion tool nor
// the watchdog takes it for dead), answers every request once, with its reply or with
// "Lidwarden is busy", and its memory stays about where it was.
// LIDWARDEN_FLOOD_REQUESTS sets how many (default 10000; 20000, as the issue had it,
// takes about 12 s under the sanitizers).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "cli/heartbeat.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "os/file_writes.h"
#include "os/sim/sim_machine.h"
#include "support/env_number.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Resident memory of a process in KiB, where the system tells it (0 elsewhere).
std::int64_t resident_kib(std::uint32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      std::int64_t kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

TEST(RequestFlood, EveryTickComesEveryRequestIsAnsweredAndMemoryStaysBounded) {
  const auto count = test::env_number("LIDWARDEN_FLOOD_REQUESTS", 10'000, 1, 1'000'000);
  ASSERT_TRUE(count) << "LIDWARDEN_FLOOD_REQUESTS must be a whole number from 1";
  // On the disk the build lives on, where every flush to disk costs what it costs.
  test::TempDir dir;
  const fs::path data = dir / "Lidwarden";
  const fs::path machine_file = dir / "laptop.json";
  ASSERT_FALSE(write_atomic(machine_file, to_file_text(os::default_machine())));

  os::Launch launch;
  launch.program = test::built_program("lidwarden-app");
  // Under the address sanitizer freed memory waits in a quarantine of 256 MiB before it
  // is reused, which would hide what the app itself keeps.
  const std::string sanitizer = os::real_env("ASAN_OPTIONS").value_or("");
  launch.env = {{"APPDATA", path_to_utf8(dir.path())},
                {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)},
                {"ASAN_OPTIONS", sanitizer + (sanitizer.empty() ? "" : ":") + "quarantine_size_mb=0"}};
  auto app = os::start_child(launch);
  ASSERT_TRUE(app);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(data / "alive") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(data / "alive"));
  std::this_thread::sleep_for(2s);
  const std::int64_t rss_before = resident_kib(app->pid());

  // All at once, each written whole under a name the app skips and then renamed, as the
  // companion tool does.
  fs::create_directories(data / "requests");
  for (std::int64_t i = 0; i < *count; ++i) {
    const fs::path temp = data / "requests" / ("f" + std::to_string(i) + ".tmp");
    ASSERT_FALSE(os::write_file(temp, R"({"cmd":"power"})", false));
    fs::rename(temp, data / "requests" / ("f" + std::to_string(i) + ".json"));
  }

  // Picked up as the companion tool would: read and deleted as they come.
  std::set<std::string> answered;
  std::int64_t busy = 0;
  std::int64_t worst_lag = 0;
  std::int64_t rss_peak = rss_before;
  const auto began = std::chrono::steady_clock::now();
  const auto give_up = began + 300s;
  while (static_cast<std::int64_t>(answered.size()) < *count && std::chrono::steady_clock::now() < give_up) {
    std::error_code ec;
    for (fs::directory_iterator it(data / "replies", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".json") continue;  // a reply still being written
      const auto text = read_file(it->path());
      if (!text || text->empty()) continue;
      const std::string id = path_to_utf8(it->path().stem());
      EXPECT_TRUE(answered.insert(id).second) << id << " answered twice";
      if (*text == R"({"error":"Lidwarden is busy","ok":false})") {
        ++busy;
      } else {
        const auto reply = parse_json(*text);
        EXPECT_TRUE(reply && (*reply)["ok"] == true) << *text;
      }
      fs::remove(it->path(), ec);
    }
    if (const auto heartbeat = read_file(data / "alive")) {
      const std::int64_t written = std::atoll(heartbeat->c_str());
      if (written > 0) worst_lag = std::max(worst_lag, wall_now() - written);
    }
    rss_peak = std::max(rss_peak, resident_kib(app->pid()));
    std::this_thread::sleep_for(20ms);
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%lld requests answered in %.1f s (%lld busy); heartbeat at most %lld s old; resident %lld -> %lld KiB\n",
              static_cast<long long>(answered.size()), took, static_cast<long long>(busy),
              static_cast<long long>(worst_lag), static_cast<long long>(rss_before),
              static_cast<long long>(rss_peak));

  EXPECT_EQ(static_cast<std::int64_t>(answered.size()), *count);
  EXPECT_FALSE(app->wait(0ms).has_value()) << "the app stopped";
  // A tick every two seconds leaves the heartbeat at most three whole seconds old; the
  // companion tool takes one older than kHeartbeatStaleSeconds for an app that is gone.
  // Half of that leaves room for a busy machine, and none for a flood that holds the
  // tick up.
  EXPECT_LE(worst_lag, cli::kHeartbeatStaleSeconds / 2);
  EXPECT_LE(rss_peak - rss_before, 32 * 1024) << "resident memory grew with the flood";
  app->kill();
}

}  // namespace
}  // namespace lw
