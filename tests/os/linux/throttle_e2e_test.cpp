// The built app on a simulated laptop's lid and battery, with the real process list
// ("real_processes"): with the lid shut while it keeps awake it pauses and slows real
// child processes, puts them back when the lid opens, and after a SIGKILL the watchdog
// puts them back.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json_file.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/real_apps.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

using test::RealApps;
using test::state_and_nice;

TEST(ThrottleOnRealProcesses, PausedAndSlowedWithTheLidShutAndPutBackByTheLidAndByTheWatchdog) {
  RealApps apps;
  ASSERT_TRUE(apps.chat && apps.web);
  ASSERT_TRUE(eventually([&] { return apps.back(); }, 5s)) << state_and_nice(apps.chat->pid());

  test::TempDir dir;
  const auto machine_file = dir.path() / "laptop.json";
  OrderedJson laptop = os::default_machine();
  laptop["real_processes"] = true;
  ASSERT_FALSE(write_atomic(machine_file, to_file_text(laptop)));
  os::SimMachine machine(machine_file);
  machine.set_lid_closed(true);
  const auto data = dir.path() / "Lidwarden";
  std::filesystem::create_directories(data);
  OrderedJson config = OrderedJson::object();
  config["mode"] = "on";
  config["preset"] = "speed";
  config["appRules"] = {{apps.chat_name, "pause"}, {apps.web_name, "slow"}};
  ASSERT_FALSE(write_atomic(data / "config.json", to_file_text(config)));

  os::Launch launch;
  launch.program = test::built_program("lidwarden-app");
  launch.env = {{"APPDATA", dir.path().string()}, {"LIDWARDEN_MACHINE", machine_file.string()}};
  std::string error;
  auto app = os::start_child(launch, &error);
  ASSERT_TRUE(app) << error;

  ASSERT_TRUE(eventually([&] { return apps.touched(); }))
      << state_and_nice(apps.chat->pid()) << " / " << state_and_nice(apps.web->pid());
  EXPECT_EQ(read_file(data / "touched.json").value_or("").find("\"unit\": null") != std::string::npos, true);

  machine.set_lid_closed(false);
  EXPECT_TRUE(eventually([&] { return apps.back(); }))
      << state_and_nice(apps.chat->pid()) << " / " << state_and_nice(apps.web->pid());
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(data / "touched.json"); }));

  // Shut again, then the app dies without a chance to put anything back.
  machine.set_lid_closed(true);
  ASSERT_TRUE(eventually([&] { return apps.touched(); }));
  app->kill();
  (void)app->wait(10s);
  EXPECT_TRUE(apps.touched());  // nobody put them back yet

  os::Launch watchdog = launch;
  watchdog.args = {"watchdog"};
  watchdog.capture_output = true;
  auto dog = os::start_child(watchdog, &error);
  ASSERT_TRUE(dog) << error;
  EXPECT_EQ(dog->wait(30s), 0);
  EXPECT_EQ(dog->output(), "restored\n");
  EXPECT_TRUE(eventually([&] { return apps.back(); }, 5s))
      << state_and_nice(apps.chat->pid()) << " / " << state_and_nice(apps.web->pid());
  EXPECT_FALSE(std::filesystem::exists(data / "touched.json"));
}

}  // namespace
}  // namespace lw
