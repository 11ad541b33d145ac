// The built lidwarden-app, started as a person or the scheduler would, observed only
// through its files and its output.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "app/usage.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/project_version.h"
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
    l.capture_errors = true;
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

  // A second start ends at once with code 0, says why, and leaves the first alone.
  auto second = start();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait(20s), 0);
  EXPECT_EQ(second->error_output(), "Lidwarden is already running\n");
  EXPECT_EQ(second->output(), "");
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

// What the program says about itself is said without starting anything: no data
// directory appears.
TEST_F(App, HelpVersionAndUnknownArgumentsStartNothing) {
  os::Launch version;
  version.program = test::built_program("lidwarden");
  version.args = {"--version"};
  version.capture_output = true;
  auto tool = os::start_child(version);
  ASSERT_TRUE(tool);
  ASSERT_EQ(tool->wait(20s), 0);
  const std::string tool_version = tool->output();
  // The release CMakeLists.txt names, for both programs.
  ASSERT_EQ(tool_version, "lidwarden " + test::project_version() + "\n");

  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--help"}, 0, app_help(), ""},
      {{"-h", "extra"}, 0, app_help(), ""},
      // The same release as the companion tool.
      {{"--version"}, 0, "lidwarden-app " + tool_version.substr(10), ""},
      {{"--bogus"}, 2, "", app_refusal("--bogus")},
      {{"WATCHDOG"}, 2, "", app_refusal("WATCHDOG")},
      {{"--foo", "watchdog"}, 2, "", app_refusal("--foo")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto child = start(c.args);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(20s), c.code);
    EXPECT_EQ(child->output(), c.out);
    EXPECT_EQ(child->error_output(), c.err);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Lidwarden"));
  }
  // The help names both roles, the machine variable and the companion tool.
  for (const char* part : {"watchdog", "LIDWARDEN_MACHINE", "lidwarden --help"}) {
    EXPECT_NE(app_help().find(part), std::string::npos) << part;
  }
  EXPECT_EQ(app_refusal("--bogus").rfind("lidwarden-app: unknown argument \"--bogus\"\nUsage:\n", 0), 0u);
}

TEST_F(App, AMachineFileInAMissingFolderIsAnErrorInEitherRole) {
  const auto folder = dir.path() / "no-such-folder";
  machine_file = path_to_utf8(folder / "laptop.json");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"watchdog"}}) {
    SCOPED_TRACE(args.empty() ? "tray" : "watchdog");
    auto child = start(args);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(20s), 1);
    EXPECT_EQ(child->output(), "");
    EXPECT_EQ(child->error_output(), "lidwarden-app: can't use the simulated machine file " + *machine_file +
                                         ": its folder " + path_to_utf8(folder) + " doesn't exist\n");
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Lidwarden"));
  }
}

}  // namespace
}  // namespace lw
