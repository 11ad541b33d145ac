// The built app on its Linux backend, against logind's stand-in from python3-dbusmock on a
// system bus of the test's own: an agent working with the lid shut makes it hold one
// "sleep:handle-lid-switch" block lock and power-profiles-daemon's power saver, Sleep Now
// releases both and asks logind to suspend, and a SIGKILL of the app leaves no lock behind.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/json_file.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/real_apps.h"
#include "support/system_bus_mock.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ready();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The calls a dbusmock answered, from its own log, as "Suspend False"; those `wanted` keeps.
template <typename Keep>
std::vector<std::string> logged_calls(const std::filesystem::path& log_file, Keep wanted) {
  std::vector<std::string> out;
  std::istringstream log(read_file(log_file).value_or(""));
  for (std::string line; std::getline(log, line);) {
    const std::string call = line.substr(line.find(' ') + 1);
    if (wanted(call)) out.push_back(call);
  }
  return out;
}

// Our lock as logind lists it: "what|who|mode", the reason left out.
std::vector<std::string> our_locks(test::BusPeer& peer) {
  std::vector<std::string> out;
  for (const auto& line : peer.inhibitors()) {
    const auto first = line.find('|');
    const auto second = line.find('|', first + 1);
    const auto third = line.find('|', second + 1);
    if (third == std::string::npos) {
      out.push_back(line);
      continue;
    }
    out.push_back(line.substr(0, second) + line.substr(third));
  }
  return out;
}

// The built programs on a system bus of the test's own, where python3-dbusmock's templates
// stand in for the services.
class LinuxServices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::find_on_path("dbus-daemon") || !test::dbusmock_python()) {
      GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
    }
    ASSERT_TRUE(bus.running());
  }
  std::unique_ptr<os::Child> start_app() {
    return os::start_child(test::on_test_buses("lidwarden-app", dir.path(), std::nullopt, bus.address()));
  }
  // What `lidwarden <args>` printed; nothing when it did not end with 0.
  std::optional<std::string> tool(std::vector<std::string> args) {
    os::Launch launch = test::on_test_buses("lidwarden", dir.path(), std::nullopt, bus.address(), std::move(args));
    launch.capture_output = true;
    auto child = os::start_child(launch);
    if (!child) return std::nullopt;
    const auto code = child->wait(20s);
    if (!code) child->kill();
    if (code != 0) return std::nullopt;
    return child->output();
  }

  test::TempDir dir;
  test::PrivateBus bus{dir / "system_bus"};
  test::BusPeer peer{bus.address()};
};
class LogindKeepAwake : public LinuxServices {};
class UpowerBattery : public LinuxServices {};

TEST_F(LogindKeepAwake, AWorkingAgentWithTheLidShutHoldsTheLockUntilTheWorkEndsAndACrashLeavesNone) {
  if (std::filesystem::exists("/proc/acpi/button/lid")) {
    GTEST_SKIP() << "this machine's own lid switch would answer instead of logind's stand-in";
  }
  test::Mock logind(bus, dir / "logind.log", "logind", R"({"CanSuspend": "yes"})");
  ASSERT_TRUE(logind.ready(peer, kLogind)) << logind.error();
  test::Mock profiles(bus, dir / "profiles.log", "power_profiles_daemon");
  ASSERT_TRUE(profiles.ready(peer, "net.hadess.PowerProfiles")) << profiles.error();
  ASSERT_TRUE(peer.send(kLogind, kLogindPath, "org.freedesktop.DBus.Mock", "AddProperty",
                        {std::string(kManager), std::string("LidClosed"), true}, true));
  ASSERT_TRUE(peer.send(kLogind, kLogindPath, "org.freedesktop.DBus.Mock", "AddProperty",
                        {std::string(kManager), std::string("HandleLidSwitch"), std::string("suspend")}, true));

  // Claude Code at work: a busy program under Claude's name.
  const auto claude_program = dir / "claude";
  std::filesystem::copy_file("/bin/sh", claude_program);
  const auto start_claude = [&] {
    os::Launch launch;
    launch.program = claude_program;
    launch.args = {"-c", "while :; do :; done"};
    return os::start_child(launch);
  };
  auto claude = start_claude();
  ASSERT_TRUE(claude);

  auto app = start_app();
  ASSERT_TRUE(app);
  const std::vector<std::string> held = {"sleep:handle-lid-switch|Lidwarden|block"};
  EXPECT_TRUE(eventually([&] { return our_locks(peer) == held; })) << joined(peer.inhibitors());
  const auto data = dir / "Lidwarden";
  // The marker is written once the lock is held, a moment after logind lists it.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(data / "hold"); }));

  // The work ends: Sleep Now with the lid shut lets go and asks logind to suspend.
  claude->kill();
  EXPECT_TRUE(tool({"sleep-now"})) << "lidwarden sleep-now failed";
  EXPECT_TRUE(eventually([&] { return our_locks(peer).empty(); })) << joined(peer.inhibitors());
  const auto sleep_calls = [&] {
    return logged_calls(dir / "logind.log", [](const std::string& call) {
      return call.starts_with("Suspend") || call.starts_with("Hibernate") || call.starts_with("CanSuspend");
    });
  };
  EXPECT_TRUE(eventually([&] { return sleep_calls() == std::vector<std::string>{"CanSuspend", "Suspend False"}; }))
      << joined(sleep_calls());
  EXPECT_FALSE(std::filesystem::exists(data / "restore.json"));
  // Power saver was held while the lid was shut and handed back.
  EXPECT_EQ(logged_calls(dir / "profiles.log",
                         [](const std::string& call) { return call.find("Profile ") != std::string::npos; }), (std::vector<std::string>{R"(HoldProfile "power-saver" "The lid is closed" "Lidwarden")",
                                                       "ReleaseProfile 1"}));

  // Working again after the lid was opened (which ends the snooze of Sleep Now) and shut,
  // then the app dies: logind drops a dead process's lock by itself.
  claude = start_claude();
  ASSERT_TRUE(claude);
  ASSERT_TRUE(peer.send(kLogind, kLogindPath, "org.freedesktop.DBus.Properties", "Set",
                        {std::string(kManager), std::string("LidClosed"), false}, true));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(peer.send(kLogind, kLogindPath, "org.freedesktop.DBus.Properties", "Set",
                        {std::string(kManager), std::string("LidClosed"), true}, true));
  EXPECT_TRUE(eventually([&] { return our_locks(peer) == held; }, 60s)) << joined(peer.inhibitors());
  app->kill();
  (void)app->wait(10s);
  EXPECT_TRUE(eventually([&] { return our_locks(peer).empty(); }, 10s)) << joined(peer.inhibitors());
  claude->kill();
}

// A logind that refuses the lock: the status says so in words and nothing claims to keep
// the laptop awake.
TEST_F(LogindKeepAwake, ARefusedLockIsToldAndNothingClaimsToHoldTheLaptop) {
  test::Mock logind(bus, dir / "logind.log", "logind");
  ASSERT_TRUE(logind.ready(peer, kLogind)) << logind.error();
  ASSERT_TRUE(peer.send(kLogind, kLogindPath, "org.freedesktop.DBus.Mock", "AddMethod",
                        {std::string(kManager), std::string("Inhibit"), std::string("ssss"), std::string("h"),
                         std::string("raise dbus.exceptions.DBusException('Permission denied by policy', "
                                     "name='org.freedesktop.DBus.Error.AccessDenied')")}));
  const auto data = dir / "Lidwarden";
  std::filesystem::create_directories(data);
  ASSERT_FALSE(write_atomic(data / "config.json", R"({"mode": "on"})"));
  auto app = start_app();
  ASSERT_TRUE(app);
  std::string said;
  EXPECT_TRUE(eventually([&] {
    said = tool({"status"}).value_or("");
    return said.find("Logind refused the lock: Permission denied by policy, so Lidwarden can't hold the laptop awake") != std::string::npos;
  })) << said;
  EXPECT_TRUE(our_locks(peer).empty()) << joined(peer.inhibitors());
  EXPECT_FALSE(std::filesystem::exists(data / "hold"));
  app->kill();
}

// The lid shut while the app keeps the laptop awake: logind does nothing with the lid then
// (the lock holds "handle-lid-switch"), so the app locks its own session itself, and pauses
// and slows the apps its rules name. When logind announces the shutdown, those run again
// at once, before the lid goes back to logind.
TEST_F(LogindKeepAwake, ShuttingTheLidLocksTheOwnSessionAndTheShutdownPutsTheAppsBackFirst) {
  if (std::filesystem::exists("/proc/acpi/button/lid")) {
    GTEST_SKIP() << "this machine's own lid switch would answer instead of logind's stand-in";
  }
  test::RealApps apps;
  ASSERT_TRUE(apps.chat && apps.web);
  test::Mock logind(bus, dir / "logind.log", "logind");
  ASSERT_TRUE(logind.ready(peer, kLogind)) << logind.error();
  ASSERT_TRUE(peer.send(kLogind, kLogindPath, "org.freedesktop.DBus.Mock", "AddProperty",
                        {std::string(kManager), std::string("LidClosed"), false}, true));
  ASSERT_TRUE(peer.send(kLogind, kLogindPath, "org.freedesktop.DBus.Mock", "AddProperty",
                        {std::string(kManager), std::string("HandleLidSwitch"), std::string("suspend")}, true));
  // logind resolves "auto" to the caller's own session; the stand-in has it under that name.
  constexpr const char* kOwnSession = "/org/freedesktop/login1/session/auto";
  ASSERT_TRUE(peer.send(kLogind, kLogindPath, "org.freedesktop.DBus.Mock", "AddSession",
                        {std::string("auto"), std::string("seat0"), std::uint32_t{::getuid()}, std::string("person"),
                         true}));
  const auto data = dir / "Lidwarden";
  std::filesystem::create_directories(data);
  OrderedJson config = OrderedJson::object();
  config["mode"] = "on";
  config["preset"] = "speed";
  config["appRules"] = {{apps.chat_name, "pause"}, {apps.web_name, "slow"}};
  ASSERT_FALSE(write_atomic(data / "config.json", to_file_text(config)));
  auto app = start_app();
  ASSERT_TRUE(app);
  const std::vector<std::string> held = {"sleep:handle-lid-switch|Lidwarden|block"};
  ASSERT_TRUE(eventually([&] { return our_locks(peer) == held; })) << joined(peer.inhibitors());
  EXPECT_TRUE(peer.mock_calls(kLogind, kOwnSession).empty());

  ASSERT_TRUE(peer.send(kLogind, kLogindPath, "org.freedesktop.DBus.Properties", "Set",
                        {std::string(kManager), std::string("LidClosed"), true}, true));
  const std::vector<test::MockCall> locked = {{"Lock", {}}};
  EXPECT_TRUE(eventually([&] { return peer.mock_calls(kLogind, kOwnSession) == locked; }))
      << peer.mock_calls(kLogind, kOwnSession).size() << " calls";
  ASSERT_TRUE(eventually([&] { return apps.touched(); })) << apps.chat_state() << " / " << apps.web_state();

  ASSERT_TRUE(peer.emit(kLogind, kLogindPath, kManager, "PrepareForShutdown", "b", {true}));
  EXPECT_TRUE(eventually([&] { return apps.back(); })) << apps.chat_state() << " / " << apps.web_state();
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(data / "touched.json"); }));
  // Then the lid: logind's own handling again, the keep-awake itself left to the end.
  EXPECT_TRUE(eventually([&] { return our_locks(peer) == std::vector<std::string>{"sleep|Lidwarden|block"}; }))
      << joined(peer.inhibitors());
  app->kill();
}

// The battery as UPower's display device sums it up, read again when UPower says it changed.
TEST_F(UpowerBattery, TheAppShowsUpowersFiguresAndFollowsTheirChanges) {
  test::Mock upower(bus, dir / "upower.log", "upower", R"({"OnBattery": true})");
  ASSERT_TRUE(upower.ready(peer, "org.freedesktop.UPower")) << upower.error();
  // A battery at 42 % giving 9.5 W: type 2 (battery), state 2 (discharging), 21 of 50 Wh.
  ASSERT_TRUE(peer.send("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock",
                        "SetupDisplayDevice",
                        {std::uint32_t{2}, std::uint32_t{2}, 42.0, 21.0, 50.0, 9.5, std::int64_t{7958}, std::int64_t{0},
                         true, std::string("battery-good-symbolic"), std::uint32_t{1}}));

  auto app = start_app();
  ASSERT_TRUE(app);
  std::string said;
  const auto battery_is = [&](const std::string& wanted) {
    return eventually([&] {
      said = tool({"status", "--json"}).value_or("");
      const auto reply = parse_json(said);
      return reply && reply->contains("battery") && (*reply)["battery"].dump() == wanted;
    });
  };
  EXPECT_TRUE(battery_is(R"({"charging":false,"on_power":false,"percent":42,"watts":9.5})")) << said;

  // Plugged in and charging: UPower announces it and the next ticks show it.
  ASSERT_TRUE(peer.send("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties", "Set",
                        {std::string("org.freedesktop.UPower"), std::string("OnBattery"), false}, true));
  ASSERT_TRUE(peer.send("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock",
                        "SetupDisplayDevice",
                        {std::uint32_t{2}, std::uint32_t{1}, 43.0, 21.5, 50.0, 20.0, std::int64_t{0}, std::int64_t{5000},
                         true, std::string("battery-good-charging-symbolic"), std::uint32_t{1}}));
  EXPECT_TRUE(battery_is(R"({"charging":true,"on_power":true,"percent":43,"watts":0.0})")) << said;
  app->kill();
}

}  // namespace
}  // namespace lw
