// The built lidwarden-app, started as a person or the scheduler would, observed only
// through its files and its output.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "common/json_file.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

struct Heartbeat {
  std::int64_t time = 0;
  std::uint64_t pid = 0;
  std::uint64_t start = 0;
};

std::optional<Heartbeat> read_heartbeat(const std::filesystem::path& file) {
  const auto text = read_file(file);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  Heartbeat h;
  if (!(in >> h.time >> h.pid >> h.start)) return std::nullopt;
  return h;
}

// Waits up to `limit` for `ready` to hold.
template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

class App : public ::testing::Test {
 protected:
  os::Launch launch(std::vector<std::string> args = {}) {
    os::Launch l;
    l.program = test::built_program("lidwarden-app");
    l.args = std::move(args);
    l.env = {{"APPDATA", dir.path().string()},
             {"XDG_RUNTIME_DIR", dir.path().string()},
             {"LIDWARDEN_MACHINE", machine_file}};
    l.capture_output = true;
    return l;
  }
  std::unique_ptr<os::Child> start(std::vector<std::string> args = {}) {
    std::string error;
    auto child = os::start_child(launch(std::move(args)), &error);
    EXPECT_TRUE(child) << error;
    return child;
  }
  // The watchdog role's printed word and exit code.
  std::pair<std::string, int> watchdog() {
    auto child = start({"watchdog"});
    if (!child) return {"", -1};
    const auto code = child->wait(60s);
    return {child->output(), code.value_or(-1)};
  }
  std::filesystem::path alive_file() const { return dir.path() / "Lidwarden" / "alive"; }

  test::TempDir dir;
  std::optional<std::string> machine_file;  // unset: the real machine
};

TEST_F(App, HeartbeatSingleInstanceAndWatchdog) {
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(eventually([&] { return read_heartbeat(alive_file()).has_value(); }));
  const Heartbeat first = *read_heartbeat(alive_file());
  EXPECT_EQ(first.pid, app->pid());
  EXPECT_NE(first.start, 0u);
  const auto text = *read_file(alive_file());
  EXPECT_EQ(text.find('\n'), std::string::npos);

  // Rewritten about every two seconds.
  EXPECT_TRUE(eventually([&] {
    auto h = read_heartbeat(alive_file());
    return h && h->time > first.time;
  }));

  // A second start ends at once with code 0 and leaves the first alone.
  auto second = start();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait(20s), 0);
  EXPECT_EQ(app->wait(0ms), std::nullopt);

  EXPECT_EQ(watchdog(), std::make_pair(std::string("alive\n"), 0));

  // Once the app is gone the heartbeat names a dead process.
  ASSERT_FALSE(write_atomic(dir.path() / "Lidwarden" / "hold", "1700000000"));
  app->kill();
  ASSERT_TRUE(app->wait(10s).has_value());
  EXPECT_EQ(watchdog(), std::make_pair(std::string("restored\n"), 0));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Lidwarden" / "hold"));
}

TEST_F(App, ClockOffsetOfTheSimulatedLaptopMovesTheAppsTime) {
  machine_file = (dir.path() / "laptop.json").string();
  ASSERT_FALSE(write_atomic(*machine_file, to_file_text(os::default_machine())));
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(eventually([&] { return read_heartbeat(alive_file()).has_value(); }));
  const Heartbeat before = *read_heartbeat(alive_file());

  os::SimMachine tester{std::filesystem::path(*machine_file)};
  tester.advance_seconds(50);
  EXPECT_TRUE(eventually([&] {
    auto h = read_heartbeat(alive_file());
    return h && h->time >= before.time + 50;
  }));
  app->kill();
}

TEST_F(App, AMalformedMachineFileDoesNotStopTheApp) {
  machine_file = (dir.path() / "laptop.json").string();
  ASSERT_FALSE(write_atomic(*machine_file, "[1, 2"));
  auto app = start();
  ASSERT_TRUE(app);
  EXPECT_TRUE(eventually([&] { return read_heartbeat(alive_file()).has_value(); }));
  EXPECT_EQ(app->wait(0ms), std::nullopt);
  app->kill();
  // The person's broken file is left as it was.
  EXPECT_EQ(read_file(*machine_file), "[1, 2");
}

TEST_F(App, WatchdogWithoutAnyDataDirectoryRestoresAndExitsZero) {
  EXPECT_EQ(watchdog(), std::make_pair(std::string("restored\n"), 0));
}

}  // namespace
}  // namespace lw
