// The built lidwarden-app on the real Windows backend: its heartbeat names a process the
// watchdog can check from outside, one instance runs per logon whatever its data folder,
// and the watchdog's word reaches the pipe of whoever started it.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "os/os.h"
#include "os/shortcut.h"
#include "support/programs.h"
#include "support/temp_dir.h"
#include "tests/os/win/under_wine.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::optional<std::string> bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Heartbeat {
  std::uint64_t time = 0;
  std::uint64_t pid = 0;
  std::uint64_t start = 0;
};

// Exactly "<digits> <digits> <digits>": no sign, no other spacing, no line end.
std::optional<Heartbeat> parse_heartbeat(const std::string& text) {
  Heartbeat h;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  std::uint64_t* fields[] = {&h.time, &h.pid, &h.start};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != ' ') return std::nullopt;
      ++p;
    }
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    const auto [next, ec] = std::from_chars(p, end, *fields[i]);
    if (ec != std::errc()) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  return h;
}

template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class WinApp : public ::testing::Test {
 protected:
  std::unique_ptr<os::Child> start(const test::TempDir& appdata, std::vector<std::string> args = {}) {
    os::Launch launch;
    launch.program = test::built_program("lidwarden-app");
    launch.args = std::move(args);
    // The real machine, not a simulated one.
    launch.env = {{"APPDATA", utf8(appdata.path())}, {"LIDWARDEN_MACHINE", std::nullopt}};
    launch.capture_output = true;
    std::string error;
    auto child = os::start_child(launch, &error);
    EXPECT_TRUE(child) << error;
    return child;
  }
  std::pair<std::string, std::optional<int>> watchdog() {
    auto child = start(appdata, {"watchdog"});
    if (!child) return {};
    const auto code = child->wait(60s);
    return {child->output(), code};
  }
  std::optional<Heartbeat> heartbeat() {
    const auto text = bytes_of(appdata.path() / "Lidwarden" / "alive");
    return text ? parse_heartbeat(*text) : std::nullopt;
  }

  test::TempDir appdata;
};

TEST_F(WinApp, HeartbeatSingleInstanceAndWatchdog) {
  auto app = start(appdata);
  ASSERT_TRUE(app);
  ASSERT_TRUE(eventually([&] { return heartbeat().has_value(); }, 10s))
      << bytes_of(appdata.path() / "Lidwarden" / "alive").value_or("(no file)");
  const Heartbeat first = *heartbeat();
  EXPECT_EQ(first.pid, app->pid());
  EXPECT_NE(first.start, 0u);
  // The identity the watchdog checks: the start the app reports for itself is the one
  // seen from another process.
  EXPECT_EQ(os::real_running_start(app->pid()), first.start);
  EXPECT_TRUE(eventually([&] { return heartbeat() && heartbeat()->time > first.time; }, 10s));
  // At its start the app made the Start-menu shortcut that carries its identity for its
  // notifications, pointing at itself.
  const auto shortcut =
      os::read_app_shortcut(appdata.path() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Lidwarden.lnk");
  ASSERT_TRUE(shortcut);
  // Wine keeps no properties in a shortcut (the id reads as missing); Windows does.
  EXPECT_EQ(shortcut->app_id, test::under_wine() ? std::nullopt : std::optional<std::string>("Lidwarden.App"));
  EXPECT_EQ(shortcut->program, test::built_program("lidwarden-app"));

  // One instance per logon: a second start with another data folder still ends at once,
  // without a shortcut of its own.
  test::TempDir other_appdata;
  auto second = start(other_appdata);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait(30s), 0);
  EXPECT_FALSE(std::filesystem::exists(other_appdata.path() / "Microsoft"));
  EXPECT_EQ(app->wait(0ms), std::nullopt);

  EXPECT_EQ(watchdog(), std::make_pair(std::string("alive\n"), std::optional<int>(0)));

  app->kill();
  ASSERT_TRUE(app->wait(30s).has_value());
  ASSERT_EQ(os::real_running_start(first.pid), std::nullopt);
  EXPECT_EQ(watchdog(), std::make_pair(std::string("restored\n"), std::optional<int>(0)));
}

}  // namespace
}  // namespace lw
