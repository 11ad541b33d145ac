// The system-bus client against python3-dbusmock's stand-ins for logind, UPower and
// power-profiles-daemon, on a dbus-daemon of the test's own.
#include "os/linux/system_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "support/system_bus_mock.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using os::linux_bus::SystemEvent;
using os::linux_bus::SystemSignal;
using os::linux_bus::SystemSignals;
using os::linux_bus::Result;
using os::linux_bus::SystemBus;
using test::BusPeer;
using test::BusValue;
using test::Mock;
using test::MockCall;
using test::PrivateBus;

namespace fs = std::filesystem;

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kUpower = "org.freedesktop.UPower";
constexpr const char* kDisplayDevice = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr const char* kOldProfiles = "net.hadess.PowerProfiles";
constexpr const char* kProfiles = "org.freedesktop.UPower.PowerProfiles";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

std::string why_not_runnable() {
  if (!test::find_on_path("dbus-daemon")) return "dbus-daemon is not installed";
  if (!test::dbusmock_python()) return "python3-dbusmock is not installed";
  return {};
}

// What a person or the backend would see of a result: the value, or "error: <sentence>".
template <typename T>
std::string seen(const Result<T>& result) {
  if (!result) return "error: " + result.error();
  if constexpr (std::is_same_v<T, bool>) {
    return result.value() ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return result.value();
  } else if constexpr (std::is_same_v<T, os::linux_fd::Fd>) {
    return result.value() ? "a descriptor" : "no descriptor";
  } else {
    std::ostringstream out;
    out << result.value();
    return out.str();
  }
}
std::string seen(const std::optional<std::string>& error) { return error ? "error: " + *error : "done"; }
std::string seen(const Result<std::optional<SystemEvent>>& heard) {
  if (!heard) return "error: " + heard.error();
  if (!heard.value()) return "nothing";
  const SystemEvent& event = *heard.value();
  if (event.signal == SystemSignal::battery_changed) return "battery changed";
  return std::string(event.signal == SystemSignal::prepare_for_sleep ? "sleep " : "shutdown ") +
         (event.starting ? "starting" : "over");
}
std::string seen(const Result<os::linux_bus::UpowerBattery>& read) {
  if (!read) return "error: " + read.error();
  const auto& b = read.value();
  std::ostringstream out;
  out << "type " << b.type << " state " << b.state << (b.present ? " present" : " absent")
      << (b.on_battery ? " on battery " : " on power ") << b.percentage << "% " << b.energy_wh << "/"
      << b.energy_full_wh << " Wh " << b.energy_rate_w << " W";
  return out.str();
}

// The three services on one bus, with logind's lid properties added (the template has none).
struct Services {
  explicit Services(const test::TempDir& dir)
      : bus(dir / "system_bus"),
        peer(bus.address()),
        logind(bus, dir / "logind.log", "logind", R"({"CanSuspend": "challenge", "CanHibernate": "na"})"),
        upower(bus, dir / "upower.log", "upower", R"({"OnBattery": true})"),
        profiles(bus, dir / "profiles.log", "power_profiles_daemon", R"({"ActiveProfile": "performance"})") {}

  // Empty when everything came up, else what did not.
  std::string start() {
    if (!bus.running()) return "dbus-daemon did not start";
    if (!peer.connected()) return "cannot connect to the test bus";
    if (!logind.ready(peer, kLogind)) return "logind mock: " + logind.error();
    if (!upower.ready(peer, kUpower)) return "upower mock: " + upower.error();
    if (!profiles.ready(peer, kOldProfiles)) return "power-profiles mock: " + profiles.error();
    const bool lid = peer.send(kLogind, kLogindPath, kMockInterface, "AddProperty",
                               {std::string(kManager), std::string("LidClosed"), true}, true) &&
                     peer.send(kLogind, kLogindPath, kMockInterface, "AddProperty",
                               {std::string(kManager), std::string("LidSwitchIgnoreInhibited"), false}, true) &&
                     peer.send(kLogind, kLogindPath, kMockInterface, "AddProperty",
                               {std::string(kManager), std::string("HandleLidSwitch"), std::string("suspend")}, true);
    return lid ? "" : "could not add logind's lid properties";
  }

  bool set(const char* service, const char* path, const char* interface, const char* name, BusValue value) {
    return peer.send(service, path, "org.freedesktop.DBus.Properties", "Set",
                     {std::string(interface), std::string(name), std::move(value)}, true);
  }

  PrivateBus bus;
  BusPeer peer;
  Mock logind;
  Mock upower;
  Mock profiles;
};

// The well-behaved services, shared by the suite: starting them is most of its time.
class LinuxSystemBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_reason_ = why_not_runnable();
    if (!skip_reason_.empty()) return;
    dir_ = new test::TempDir();
    services_ = new Services(*dir_);
    start_error_ = services_->start();
  }
  static void TearDownTestSuite() {
    delete services_;
    delete dir_;
    services_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_EQ(start_error_, "");
  }

  Services& services() { return *services_; }
  const std::string& address() { return services_->bus.address(); }

  // Polls `read` until it gives `expected` (the services answer signals and closed
  // descriptors in their own time), then returns what it gave last.
  template <typename Read>
  static auto eventually(Read read, const decltype(read())& expected) {
    auto got = read();
    for (int i = 0; i < 100 && got != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      got = read();
    }
    return got;
  }

  static inline std::string skip_reason_;
  static inline std::string start_error_;
  static inline test::TempDir* dir_ = nullptr;
  static inline Services* services_ = nullptr;
};

TEST_F(LinuxSystemBus, AnInhibitorLastsAsLongAsItsDescriptor) {
  SystemBus bus(address());
  auto lock = bus.inhibit("sleep:handle-lid-switch", "Lidwarden", "AI agents are working", "block");
  ASSERT_TRUE(lock) << lock.error();
  auto second = bus.inhibit("idle", "Lidwarden", "caf\xc3\xa9 \xff", "delay");  // not UTF-8: repaired, not fatal
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(services().peer.inhibitors(),
            (std::vector<std::string>{"sleep:handle-lid-switch|Lidwarden|AI agents are working|block",
                                      "idle|Lidwarden|caf\xc3\xa9 \xef\xbf\xbd|delay"}));

  lock.value().reset();
  EXPECT_EQ(eventually([&] { return services().peer.inhibitors(); },
                       std::vector<std::string>{"idle|Lidwarden|caf\xc3\xa9 \xef\xbf\xbd|delay"}),
            std::vector<std::string>{"idle|Lidwarden|caf\xc3\xa9 \xef\xbf\xbd|delay"});
  second.value().reset();
  EXPECT_EQ(eventually([&] { return services().peer.inhibitors(); }, std::vector<std::string>{}),
            std::vector<std::string>{});
}

TEST_F(LinuxSystemBus, ReadsWhatTheServicesSay) {
  SystemBus bus(address());
  const auto set_battery = [&](const char* name, BusValue value) {
    return services().set(kUpower, kDisplayDevice, "org.freedesktop.UPower.Device", name, std::move(value));
  };
  ASSERT_TRUE(set_battery("Type", std::uint32_t{2}) && set_battery("Percentage", 42.5) &&
              set_battery("State", std::uint32_t{2}) && set_battery("Energy", 21.0) &&
              set_battery("EnergyFull", 50.0) && set_battery("EnergyRate", 7.25) && set_battery("IsPresent", true));
  const struct {
    const char* name;
    std::function<std::string()> read;
    std::string expected;
  } cases[] = {
      {"CanSuspend", [&] { return seen(bus.can_suspend()); }, "challenge"},
      {"CanHibernate", [&] { return seen(bus.can_hibernate()); }, "na"},
      {"LidClosed", [&] { return seen(bus.lid_closed()); }, "true"},
      {"LidSwitchIgnoreInhibited", [&] { return seen(bus.lid_switch_ignore_inhibited()); }, "false"},
      {"HandleLidSwitch", [&] { return seen(bus.handle_lid_switch()); }, "suspend"},
      {"ActiveProfile", [&] { return seen(bus.active_profile()); }, "performance"},
      {"DisplayDevice", [&] { return seen(bus.display_battery()); },
       "type 2 state 2 present on battery 42.5% 21/50 Wh 7.25 W"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(), c.expected);
  }

  // Read afresh at each call: the lid opening is seen at once.
  ASSERT_TRUE(services().set(kLogind, kLogindPath, kManager, "LidClosed", false));
  EXPECT_EQ(seen(bus.lid_closed()), "false");
  ASSERT_TRUE(services().set(kLogind, kLogindPath, kManager, "LidClosed", true));
}

TEST_F(LinuxSystemBus, SuspendAndHibernateReachLogind) {
  SystemBus bus(address());
  ASSERT_TRUE(services().peer.send(kLogind, kLogindPath, kMockInterface, "ClearCalls", {}));
  EXPECT_EQ(seen(bus.suspend(false)), "done");
  EXPECT_EQ(seen(bus.hibernate(true)), "done");
  EXPECT_EQ(services().peer.mock_calls(kLogind, kLogindPath),
            (std::vector<MockCall>{{"Suspend", {"false"}}, {"Hibernate", {"true"}}}));
}

TEST_F(LinuxSystemBus, LocksTheCallersOwnSessionAndSaysWhyNot) {
  SystemBus bus(address());
  // No session of ours yet: nothing answers under "auto".
  const std::string refused = seen(bus.lock_own_session());
  EXPECT_EQ(refused.rfind("error: logind refused to lock the session: ", 0), 0u) << refused;
  ASSERT_TRUE(services().peer.send(kLogind, kLogindPath, kMockInterface, "AddSession",
                                   {std::string("auto"), std::string("seat0"), std::uint32_t{1000},
                                    std::string("person"), true}));
  EXPECT_EQ(seen(bus.lock_own_session()), "done");
  EXPECT_EQ(services().peer.mock_calls(kLogind, "/org/freedesktop/login1/session/auto"),
            (std::vector<MockCall>{{"Lock", {}}}));
}

TEST_F(LinuxSystemBus, HoldsAProfileUntilReleased) {
  SystemBus bus(address());
  const auto holds = [&] {
    std::vector<std::string> out;
    for (const MockCall& call : services().peer.mock_calls(kOldProfiles, "/net/hadess/PowerProfiles")) {
      if (call.method == "HoldProfile" || call.method == "ReleaseProfile") {
        std::string line = call.method;
        for (const std::string& arg : call.args) line += " " + arg;
        out.push_back(line);
      }
    }
    return out;
  };
  ASSERT_TRUE(services().peer.send(kOldProfiles, "/net/hadess/PowerProfiles", kMockInterface, "ClearCalls", {}));
  // Only the older name is on this bus (the template's): the client falls back to it.
  const auto cookie = bus.hold_profile("power-saver", "lid closed while agents work", "io.lidwarden.Lidwarden");
  ASSERT_TRUE(cookie) << cookie.error();
  EXPECT_EQ(holds(), std::vector<std::string>{"HoldProfile power-saver lid closed while agents work io.lidwarden.Lidwarden"});
  EXPECT_EQ(seen(bus.release_profile(cookie.value())), "done");
  EXPECT_EQ(holds(), (std::vector<std::string>{
                         "HoldProfile power-saver lid closed while agents work io.lidwarden.Lidwarden",
                         "ReleaseProfile " + std::to_string(cookie.value())}));
  // The daemon forgot the hold: a second release is its error, told as such.
  EXPECT_EQ(seen(bus.release_profile(cookie.value())).rfind(
                "error: power-profiles-daemon refused to release profile hold " + std::to_string(cookie.value()) + ": ",
                0),
            0u);

  // The current name wins when both are on the bus.
  Mock current(services().bus, dir_->path() / "current.log", "", "{}",
               {kProfiles, "/org/freedesktop/UPower/PowerProfiles", kProfiles});
  ASSERT_TRUE(current.ready(services().peer, kProfiles)) << current.error();
  ASSERT_TRUE(services().peer.send(kProfiles, "/org/freedesktop/UPower/PowerProfiles", kMockInterface, "AddMethod",
                                   {std::string(kProfiles), std::string("HoldProfile"), std::string("sss"),
                                    std::string("u"), std::string("ret = 4242")}));
  ASSERT_TRUE(services().peer.send(kProfiles, "/org/freedesktop/UPower/PowerProfiles", kMockInterface, "AddProperty",
                                   {std::string(kProfiles), std::string("ActiveProfile"), std::string("balanced")},
                                   true));
  EXPECT_EQ(seen(bus.hold_profile("power-saver", "r", "a")), "4242");
  EXPECT_EQ(seen(bus.active_profile()), "balanced");
}

TEST_F(LinuxSystemBus, HearsLogindAnnounceSleepAndShutdown) {
  SystemSignals signals(address());
  const auto next = [&](int wait_ms) { return seen(signals.wait(wait_ms)); };
  const auto emit = [&](const char* member, const char* signature, BusValue value) {
    return services().peer.emit(kLogind, kLogindPath, kManager, member, signature, {std::move(value)});
  };
  ASSERT_EQ(next(0), "nothing") << "connected and listening";

  ASSERT_TRUE(emit("PrepareForSleep", "b", true));
  EXPECT_EQ(next(2000), "sleep starting");
  ASSERT_TRUE(emit("PrepareForSleep", "b", false));
  ASSERT_TRUE(emit("PrepareForShutdown", "b", true));
  EXPECT_EQ(next(2000), "sleep over");
  EXPECT_EQ(next(2000), "shutdown starting");

  // Not heard: an announcement of the wrong shape, and one sent by someone who is not
  // logind. The well-formed one after them shows they had arrived by then.
  ASSERT_TRUE(emit("PrepareForSleep", "s", std::string("yes")));
  services().peer.signal(kLogindPath, kManager, "PrepareForShutdown", false);
  ASSERT_TRUE(emit("PrepareForSleep", "b", false));
  EXPECT_EQ(next(2000), "sleep over");
  EXPECT_EQ(next(50), "nothing");

  // UPower's battery figures changing, as its PropertiesChanged tells.
  ASSERT_TRUE(services().set(kUpower, kDisplayDevice, "org.freedesktop.UPower.Device", "Percentage", 41.0));
  EXPECT_EQ(next(2000), "battery changed");
}

TEST_F(LinuxSystemBus, FindsTheBusThroughTheEnvironment) {
  const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::optional<std::string> saved = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_EQ(os::linux_bus::system_bus_address(std::nullopt), "unix:path=/run/dbus/system_bus_socket");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address().c_str(), 1);
  EXPECT_EQ(seen(SystemBus().can_suspend()), "challenge");
  if (saved) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

// Buses of their own: these tests break them.
class LinuxSystemBusTrouble : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = why_not_runnable();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
  test::TempDir dir;
};

TEST_F(LinuxSystemBusTrouble, SaysWhatIsMissing) {
  const std::string nowhere = "unix:path=" + (dir / "no_bus").string();
  SystemBus unreachable(nowhere);
  EXPECT_EQ(seen(unreachable.can_suspend()).rfind(
                "error: could not ask logind whether it can suspend: cannot reach the system bus (" + nowhere + "): ", 0),
            0u)
      << seen(unreachable.can_suspend());
  EXPECT_EQ(seen(SystemSignals(nowhere).wait(0)).rfind("error: could not listen to logind: cannot reach the system bus (", 0),
            0u);

  PrivateBus empty(dir / "empty_bus");
  ASSERT_TRUE(empty.running());
  SystemBus bus(empty.address());
  const struct {
    const char* name;
    std::function<std::string()> call;
    std::string expected;
  } cases[] = {
      {"inhibit", [&] { return seen(bus.inhibit("sleep", "w", "y", "block")); },
       "error: could not take logind's lock: logind is not on the system bus"},
      {"suspend", [&] { return seen(bus.suspend(false)); },
       "error: could not ask logind to suspend: logind is not on the system bus"},
      {"LidClosed", [&] { return seen(bus.lid_closed()); },
       "error: could not read logind's LidClosed: logind is not on the system bus"},
      {"hold", [&] { return seen(bus.hold_profile("power-saver", "r", "a")); },
       "error: could not hold the power-saver profile: power-profiles-daemon is not on the system bus"},
      {"release", [&] { return seen(bus.release_profile(3)); },
       "error: could not release profile hold 3: power-profiles-daemon is not on the system bus"},
      {"ActiveProfile", [&] { return seen(bus.active_profile()); },
       "error: could not read power-profiles-daemon's ActiveProfile: power-profiles-daemon is not on the system bus"},
      {"DisplayDevice", [&] { return seen(bus.display_battery()); },
       "error: could not read UPower's OnBattery: UPower is not on the system bus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
  }
}

TEST_F(LinuxSystemBusTrouble, OutlastsASlowLogindAndABusThatGoesAway) {
  const fs::path socket = dir / "system_bus";
  auto daemon = std::make_unique<PrivateBus>(socket);
  ASSERT_TRUE(daemon->running());
  // Named by its socket alone, as the real system bus is: the daemon's own address names
  // this one daemon (its guid), and the one started later is another.
  const std::string address = "unix:path=" + test::bus_address_value(socket.string());
  auto peer = std::make_unique<BusPeer>(address);
  auto logind = std::make_unique<Mock>(*daemon, dir / "logind.log", "logind");
  ASSERT_TRUE(logind->ready(*peer, kLogind)) << logind->error();
  SystemBus bus(address, 300);
  SystemSignals signals(address);
  ASSERT_EQ(seen(bus.can_suspend()), "yes");
  ASSERT_TRUE(signals.wait(0).ok());

  // A logind that takes too long costs the caller its timeout, not more.
  ASSERT_TRUE(peer->send(kLogind, kLogindPath, kMockInterface, "AddMethod",
                         {std::string(kManager), std::string("Suspend"), std::string("b"), std::string(""),
                          std::string("import time; time.sleep(1)")}));
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  EXPECT_EQ(seen(bus.suspend(false)), "error: could not ask logind to suspend: no answer within 300 ms");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(800));

  // The bus ends while a call waits: the call comes back at once.
  start = Clock::now();
  std::thread crash([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    daemon->stop();
  });
  const std::string during = seen(bus.can_suspend());
  crash.join();
  EXPECT_EQ(during, "error: could not ask logind whether it can suspend: the system bus went away");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_EQ(seen(signals.wait(1000)).rfind("error: could not listen to logind: cannot reach the system bus (", 0), 0u);
  EXPECT_EQ(seen(bus.can_suspend()).rfind("error: could not ask logind whether it can suspend: cannot reach the system bus (", 0), 0u);

  // A new bus at the same place: the same objects carry on.
  logind.reset();
  peer.reset();
  daemon = std::make_unique<PrivateBus>(socket);
  ASSERT_TRUE(daemon->running());
  peer = std::make_unique<BusPeer>(address);
  logind = std::make_unique<Mock>(*daemon, dir / "logind2.log", "logind", R"({"CanSuspend": "no"})");
  ASSERT_TRUE(logind->ready(*peer, kLogind)) << logind->error();
  EXPECT_EQ(seen(bus.can_suspend()), "no");
  EXPECT_EQ(seen(signals.wait(0)), "nothing");
  ASSERT_TRUE(peer->emit(kLogind, kLogindPath, kManager, "PrepareForSleep", "b", {true}));
  EXPECT_EQ(seen(signals.wait(2000)), "sleep starting");
}

TEST_F(LinuxSystemBusTrouble, AnswersOfTheWrongTypeAreErrors) {
  Services services(dir);
  ASSERT_EQ(services.start(), "");
  BusPeer& peer = services.peer;
  const auto replace = [&](const char* service, const char* path, const char* interface, const char* method,
                           const char* in, const char* out, const char* code) {
    return peer.send(service, path, kMockInterface, "AddMethod",
                     {std::string(interface), std::string(method), std::string(in), std::string(out), std::string(code)});
  };
  ASSERT_TRUE(replace(kLogind, kLogindPath, kManager, "Inhibit", "ssss", "s", "ret = 'not a descriptor'"));
  ASSERT_TRUE(replace(kLogind, kLogindPath, kManager, "CanSuspend", "", "u", "ret = 7"));
  ASSERT_TRUE(replace(kLogind, kLogindPath, kManager, "CanHibernate", "", "ss", "ret = ('yes', 'no')"));
  ASSERT_TRUE(replace(kOldProfiles, "/net/hadess/PowerProfiles", kOldProfiles, "HoldProfile", "sss", "s", "ret = '1'"));
  ASSERT_TRUE(services.set(kLogind, kLogindPath, kManager, "LidClosed", std::string("yes")));
  ASSERT_TRUE(services.set(kUpower, kDisplayDevice, "org.freedesktop.UPower.Device", "Percentage", std::string("50%")));
  ASSERT_TRUE(services.set(kUpower, "/org/freedesktop/UPower", kUpower, "OnBattery", std::uint32_t{1}));
  SystemBus bus(services.bus.address());
  // A display device giving a figure of the wrong type is no reading at all.
  ASSERT_TRUE(services.set(kUpower, "/org/freedesktop/UPower", kUpower, "OnBattery", false));
  EXPECT_EQ(seen(bus.display_battery()),
            "error: could not read UPower's battery figures: its Percentage had the wrong type");
  ASSERT_TRUE(services.set(kUpower, "/org/freedesktop/UPower", kUpower, "OnBattery", std::uint32_t{1}));
  const struct {
    const char* name;
    std::function<std::string()> call;
    std::string expected;
  } cases[] = {
      {"Inhibit", [&] { return seen(bus.inhibit("sleep", "w", "y", "block")); },
       "error: could not take logind's lock: the answer had type 's' where 'h' was expected"},
      {"CanSuspend", [&] { return seen(bus.can_suspend()); },
       "error: could not ask logind whether it can suspend: the answer had type 'u' where 's' was expected"},
      {"CanHibernate", [&] { return seen(bus.can_hibernate()); },
       "error: could not ask logind whether it can hibernate: the answer had type 'ss' where 's' was expected"},
      {"HoldProfile", [&] { return seen(bus.hold_profile("power-saver", "r", "a")); },
       "error: could not hold the power-saver profile: the answer had type 's' where 'u' was expected"},
      {"LidClosed", [&] { return seen(bus.lid_closed()); },
       "error: could not read logind's LidClosed: the answer had type 's' where 'b' was expected"},
      {"OnBattery", [&] { return seen(bus.display_battery()); },
       "error: could not read UPower's OnBattery: the answer had type 'u' where 'b' was expected"},
      {"HandleLidSwitch, still fine", [&] { return seen(bus.handle_lid_switch()); }, "suspend"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
  }
}

}  // namespace
}  // namespace lw
