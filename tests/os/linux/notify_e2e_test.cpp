// The built app's desktop notification reaching python3-dbusmock's notification daemon on
// a session bus of the test's own: the call a real daemon would get.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json_file.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/system_bus_mock.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

TEST(NotifyOnLinux, TheNotificationDaemonGetsTheAppsNotification) {
  if (!test::find_on_path("dbus-daemon") || !test::dbusmock_python()) {
    GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
  }
  test::TempDir dir;
  test::PrivateBus bus(dir / "session_bus", "session");
  ASSERT_TRUE(bus.running());
  test::BusPeer peer(bus.address());
  test::Mock daemon(bus, dir / "notifications.log", "notification_daemon");
  ASSERT_TRUE(daemon.ready(peer, "org.freedesktop.Notifications")) << daemon.error();

  // A settings file that is no JSON: the app says so once it runs.
  const auto data = dir / "Lidwarden";
  std::filesystem::create_directories(data);
  ASSERT_FALSE(write_atomic(data / "config.json", "{ not json"));
  const os::Launch launch = test::on_test_buses("lidwarden-app", dir.path(), bus.address(), std::nullopt);
  auto app = os::start_child(launch);
  ASSERT_TRUE(app);
  std::string log;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    log = read_file(dir / "notifications.log").value_or("");
    if (log.find(" Notify ") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  app->kill();
  EXPECT_NE(log.find(R"(Notify "Lidwarden" 0 )"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("Settings file couldn't be read" "Lidwarden is using its defaults. Your file was saved as config.broken-)"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace lw
