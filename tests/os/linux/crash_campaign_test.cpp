// The crash campaign: the built app is killed with SIGKILL at random moments while it keeps
// the laptop awake with the lid shut, pauses and slows real child processes, holds a
// low-power setting and has Approve everything on. After each kill the watchdog runs, and
// every value must be back as it was, except what the person changed in the meantime. It
// runs twice: on the simulated laptop's power settings, and on the Linux backend against
// stand-ins for logind and power-profiles-daemon. A report in the test output lists each
// kill point: what the app had changed when it died, what the person changed, what the
// watchdog said and what was found.
//
// LIDWARDEN_CRASH_POINTS (default 50) and LIDWARDEN_CRASH_SEED repeat or lengthen a run.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "common/json_file.h"
#include "os/sim/sim_machine.h"
#include "power/restore.h"
#include "settings/files.h"
#include "support/env_number.h"
#include "support/map_env.h"
#include "support/programs.h"
#include "support/real_apps.h"
#include "support/system_bus_mock.h"
#include "support/temp_dir.h"
#include "tests/approve/approve_rig.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using approve::test::put_bytes;
using approve::test::read_bytes;
using Clock = std::chrono::steady_clock;

constexpr const char* kClaude = "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"defaultMode\": \"plan\"\n  }\n}";
constexpr const char* kCodex = "# mine\nmodel = \"o3\"\napproval_policy = \"on-request\"\n\n[profiles.fast]\n"
                               "sandbox_mode = \"read-only\"\n";
constexpr const char* kCodexTheirs = "# mine\nmodel = \"o3\"\napproval_policy = \"untrusted\"\n\n[profiles.fast]\n"
                                     "sandbox_mode = \"read-only\"\n";
constexpr const char* kBestEfficiency = "961cc777-2547-4f9d-8174-7d86181b8a7a";
constexpr const char* kBestPerformance = "ded574b5-45a0-4f42-8737-46345c09c238";

// When the kill comes: while the app is still setting things up, while it holds everything,
// or just after the lid opened, while it puts things back.
enum class Phase { starting, holding, letting_go };
const char* phase_name(Phase p) {
  return p == Phase::starting ? "starting" : p == Phase::holding ? "holding" : "letting go";
}

// What the person changes between the crash and the watchdog's run.
enum class Meddle { none, lid, overlay, nice, codex };
const char* meddle_name(Meddle m) {
  switch (m) {
    case Meddle::lid: return "lid action set to Shut down";
    case Meddle::overlay: return "power mode set to best performance";
    case Meddle::nice: return "browser reniced to 5";
    case Meddle::codex: return "Codex approval_policy set to untrusted";
    default: return "nothing";
  }
}

// What both campaigns share: the real children, the agents' settings files, the data
// directory, and the loop over the kill points. Each backend says how it starts the app,
// shuts and opens the lid, what it holds, and what must be back.
class Campaign : public ::testing::Test {
 protected:
  Campaign() {
    put_bytes(claude_file, kClaude);
    put_bytes(codex_file, kCodex);
    std::filesystem::create_directories(data);
    OrderedJson config = OrderedJson::object();
    config["mode"] = "on";
    config["preset"] = "balanced";  // not full speed: the low-power measures apply
    config["lowPowerWhileClosed"] = true;
    config["appRules"] = {{apps.chat_name, "pause"}, {apps.web_name, "slow"}};
    EXPECT_FALSE(write_atomic(data / "config.json", to_file_text(config)));
  }
  ~Campaign() override {
    if (app) app->kill();
  }

  virtual std::unique_ptr<os::Child> start(std::vector<std::string> args, bool capture) = 0;
  virtual void turn_on_approval() = 0;
  virtual void open_lid() = 0;
  // The backend's own holds are in place.
  virtual bool backend_holds() = 0;
  virtual std::vector<std::string> backend_changed() = 0;
  virtual void backend_meddle(Meddle m) = 0;
  virtual void backend_check(Meddle m, std::vector<std::string>& wrong) = 0;
  virtual void backend_reset() = 0;
  virtual const char* where() const = 0;
  // What only the living app holds (the system drops it with the process), seen just before the kill.
  virtual std::vector<std::string> held_at_kill() { return {}; }
  // A fault brought in before the app starts, or once it holds everything.
  virtual void fault_before_start(Phase) {}
  virtual void fault_once_held() {}
  std::vector<Meddle> meddles = {Meddle::nice, Meddle::codex};

  bool approving() {
    return read_bytes(claude_file).value_or("").find("bypassPermissions") != std::string::npos &&
           read_bytes(codex_file).value_or("").find("approval_policy = \"never\"") != std::string::npos;
  }
  bool all_held() { return apps.touched() && approving() && backend_holds(); }

  // What the dead app had changed, read before anyone touches anything.
  std::string what_was_changed(std::vector<std::string> parts = {}) {
    for (auto& part : backend_changed()) parts.push_back(std::move(part));
    if (apps.chat_state().starts_with("T")) parts.push_back("chat paused");
    if (apps.web_state().ends_with(" 19")) parts.push_back("browser slowed");
    if (approving()) parts.push_back("approve on");
    if (parts.empty()) return "nothing yet";
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
  }

  void meddle(Meddle m) {
    if (m == Meddle::nice) {
      ASSERT_EQ(::setpriority(PRIO_PROCESS, apps.web->pid(), 5), 0);
    } else if (m == Meddle::codex) {
      std::string text = read_bytes(codex_file).value_or("");
      for (const char* was : {"approval_policy = \"never\"", "approval_policy = \"on-request\""}) {
        if (const auto at = text.find(was); at != std::string::npos) {
          text.replace(at, std::string(was).size(), "approval_policy = \"untrusted\"");
        }
      }
      put_bytes(codex_file, text);
    } else {
      backend_meddle(m);
    }
  }

  // Every value as it must be after the watchdog: what was there before the app started,
  // or what the person set. Returns what differs, empty when all is back.
  std::vector<std::string> check(Meddle m) {
    std::vector<std::string> wrong;
    backend_check(m, wrong);
    if (apps.chat_state() != "S 0") wrong.push_back("chat " + apps.chat_state());
    const std::string web = m == Meddle::nice ? "S 5" : "S 0";
    if (apps.web_state() != web) wrong.push_back("browser " + apps.web_state() + ", wanted " + web);
    if (read_bytes(claude_file) != kClaude) wrong.push_back("Claude settings " + read_bytes(claude_file).value_or("?"));
    const std::string codex = m == Meddle::codex ? kCodexTheirs : kCodex;
    if (read_bytes(codex_file) != codex) wrong.push_back("Codex config " + read_bytes(codex_file).value_or("?"));
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
      const std::string name = path_to_utf8(entry.path().filename());
      if (name == "restore.json" || name == "touched.json" || name == "hold" || name == "auto-approve.json" ||
          name.find(".tmp") != std::string::npos) {
        wrong.push_back(name + " left behind");
      }
    }
    return wrong;
  }

  // Back to the starting state for the next kill point, whatever the last one left.
  void reset() {
    (void)::kill(static_cast<pid_t>(apps.chat->pid()), SIGCONT);
    (void)::setpriority(PRIO_PROCESS, apps.web->pid(), 0);
    backend_reset();
    put_bytes(claude_file, kClaude);
    put_bytes(codex_file, kCodex);
    for (const char* name : {"restore.json", "touched.json", "hold", "auto-approve.json", "alive"}) {
      std::error_code ignored;
      std::filesystem::remove(data / name, ignored);
    }
  }

  void run_campaign() {
    ASSERT_TRUE(apps.chat && apps.web);
    const auto wanted = test::env_number("LIDWARDEN_CRASH_POINTS", 50, 1, 100'000);
    ASSERT_TRUE(wanted) << "LIDWARDEN_CRASH_POINTS must be a whole number from 1 to 100000";
    const auto seed = test::env_number("LIDWARDEN_CRASH_SEED", std::random_device{}(), 0, INT64_MAX);
    ASSERT_TRUE(seed) << "LIDWARDEN_CRASH_SEED must be a whole number";
    const auto points = static_cast<std::uint64_t>(*wanted);
    std::mt19937_64 random(static_cast<std::uint64_t>(*seed));
    std::ostringstream report;
    report << "Crash campaign " << where() << ": " << points << " kill points, LIDWARDEN_CRASH_SEED=" << *seed << "\n";

    constexpr Phase kPhases[] = {Phase::starting, Phase::holding, Phase::starting, Phase::holding, Phase::letting_go};
    double set_up_seconds = 2.0;  // how long the app takes to change everything; measured below
    std::uint64_t restored = 0;
    for (std::uint64_t i = 0; i < points; ++i) {
      const Phase phase = kPhases[i % std::size(kPhases)];
      const Meddle meddling = i % 4 == 3 ? meddles[(i / 4) % meddles.size()] : Meddle::none;
      fault_before_start(phase);
      const auto started = Clock::now();
      app = start({}, false);
      ASSERT_TRUE(app);
      turn_on_approval();

      double delay = 0;
      if (phase == Phase::starting) {
        delay = std::uniform_real_distribution<double>(0.0, set_up_seconds)(random);
        std::this_thread::sleep_until(started + std::chrono::duration<double>(delay));
      } else {
        const auto limit = Clock::now() + 60s;
        bool set_up = false;
        while (!(set_up = all_held()) && Clock::now() < limit) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(set_up) << "point " << i + 1 << ": the app never held everything: " << what_was_changed();
        set_up_seconds = std::chrono::duration<double>(Clock::now() - started).count();
        fault_once_held();
        if (phase == Phase::letting_go) open_lid();
        const double most = phase == Phase::holding ? 2.0 : 0.5;
        std::this_thread::sleep_for(std::chrono::duration<double>(std::uniform_real_distribution<double>(0, most)(random)));
        delay = std::chrono::duration<double>(Clock::now() - started).count();
      }
      const std::uint32_t pid = app->pid();
      const auto held = held_at_kill();
      app->kill();
      (void)app->wait(10s);
      app.reset();
      dead_pid = pid;
      const std::string changed = what_was_changed(held);
      meddle(meddling);

      auto dog = start({"watchdog"}, true);
      ASSERT_TRUE(dog);
      const auto code = dog->wait(60s);
      std::string said = dog->output();
      if (!said.empty() && said.back() == '\n') said.pop_back();
      std::vector<std::string> wrong = check(meddling);
      if (code != 0 || said != "restored") {
        wrong.insert(wrong.begin(), "watchdog ended " + std::to_string(code.value_or(-1)) + ": " + dog->error_output());
      }

      char line[64];
      std::snprintf(line, sizeof line, "%2llu  %-10s  %5.2f s  ", static_cast<unsigned long long>(i + 1),
                    phase_name(phase), delay);
      report << line << "changed: " << changed << " | person: " << meddle_name(meddling) << " | watchdog: " << said
             << " | ";
      if (wrong.empty()) {
        ++restored;
        report << "all as it must be\n";
      } else {
        for (const auto& w : wrong) report << "WRONG " << w << "; ";
        report << "\n";
      }
      reset();
    }
    report << restored << " of " << points << " kill points restored exactly\n";
    std::cout << report.str();
    EXPECT_EQ(restored, points) << report.str();
  }

  test::RealApps apps;
  test::TempDir dir;
  std::filesystem::path home = dir.path() / "home";
  std::filesystem::path claude_file = home / ".claude" / "settings.json";
  std::filesystem::path codex_file = home / ".codex" / "config.toml";
  std::filesystem::path data = dir.path() / "Lidwarden";
  std::unique_ptr<os::Child> app;
  std::uint32_t dead_pid = 0;
};

// The simulated laptop's power plans and overlay (as on Windows), with the real process list.
class SimulatedLaptopCampaign : public Campaign {
 protected:
  SimulatedLaptopCampaign() {
    OrderedJson laptop = os::default_machine();
    laptop["real_processes"] = true;
    laptop["capabilities"]["modern_standby"] = true;  // the sleep timeouts are changed too
    EXPECT_FALSE(write_atomic(machine_file, to_file_text(laptop)));
    machine = std::make_unique<os::SimMachine>(machine_file);
    machine->set_env("USERPROFILE", path_to_utf8(home));
    machine->set_env("CODEX_HOME", path_to_utf8(home / ".codex"));
    machine->set_lid_closed(true);
    power_before = machine->snapshot()["power"];
    meddles = {Meddle::lid, Meddle::overlay, Meddle::nice, Meddle::codex};
  }

  std::unique_ptr<os::Child> start(std::vector<std::string> args, bool capture) override {
    os::Launch l;
    l.program = test::built_program("lidwarden-app");
    l.args = std::move(args);
    l.env = {{"APPDATA", path_to_utf8(dir.path())}, {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}};
    l.capture_output = capture;
    l.capture_errors = capture;
    return os::start_child(l);
  }
  // From the tray, for 8 hours.
  void turn_on_approval() override {
    machine->click_menu_item("approve:toggle");
    machine->click_menu_item("approve:confirm:time");
  }
  void open_lid() override { machine->set_lid_closed(false); }
  // The battery's power mode: the laptop runs on battery here.
  std::string overlay() { return machine->snapshot()["power"]["overlay"]["dc"].get<std::string>(); }
  bool backend_holds() override {
    const Restore record = read_restore(read_file(data / kRestoreFile).value_or(""));
    return record.lid_action && record.sleep_idle && overlay() == kBestEfficiency;
  }
  std::vector<std::string> backend_changed() override {
    std::vector<std::string> parts;
    const Restore record = read_restore(read_file(data / kRestoreFile).value_or(""));
    if (record.lid_action) parts.push_back("lid action");
    if (record.sleep_idle) parts.push_back("sleep timeouts");
    if (record.boost_dc) parts.push_back("boost");
    if (record.power_overlay) parts.push_back("overlay");
    return parts;
  }
  void backend_meddle(Meddle m) override {
    machine->change([m](OrderedJson& doc) {
      if (m == Meddle::lid) doc["power"]["plans"][0]["settings"]["lid_close_action"] = {{"ac", 3}, {"dc", 3}};
      if (m == Meddle::overlay) doc["power"]["overlay"]["dc"] = kBestPerformance;
    });
  }
  void backend_check(Meddle m, std::vector<std::string>& wrong) override {
    OrderedJson want = power_before;
    if (m == Meddle::lid) want["plans"][0]["settings"]["lid_close_action"] = {{"ac", 3}, {"dc", 3}};
    if (m == Meddle::overlay) want["overlay"]["dc"] = kBestPerformance;
    const OrderedJson power = machine->snapshot()["power"];
    const auto lid = [](const OrderedJson& p) { return p["plans"][0]["settings"]["lid_close_action"].dump(); };
    if (lid(power) != lid(want)) wrong.push_back("lid action " + lid(power) + ", wanted " + lid(want));
    if (power["plans"] != want["plans"]) wrong.push_back("plan values " + power["plans"].dump());
    if (power["active_plan"] != want["active_plan"]) wrong.push_back("active plan " + power["active_plan"].dump());
    if (power["overlay"] != want["overlay"]) wrong.push_back("overlay " + power["overlay"].dump());
    fault_check(wrong);
  }
  void backend_reset() override {
    machine->change([&](OrderedJson& doc) {
      doc["power"] = power_before;
      doc["tray"]["clicks"] = OrderedJson::array();
      doc["notifications"]["shown"] = OrderedJson::array();
      doc["disk"]["full"] = false;
    });
    machine->set_lid_closed(true);
  }
  const char* where() const override {
    if (fault == Fault::disk_full) return "on the simulated laptop with real child processes, the data disk filling up";
    if (fault == Fault::unreadable) return "on the simulated laptop with real child processes, data files unreadable";
    return "on the simulated laptop with real child processes";
  }

  // The same kill points with the data disk full (from the start when the kill comes
  // during the start, else from the moment everything is held), or with data files
  // that cannot be read (a folder in place of each).
  enum class Fault { none, disk_full, unreadable };
  static constexpr const char* kUnreadable[] = {"stats.json", "learned.json", "runtime.json", "safety.json",
                                                "remote.json"};
  void set_disk_full(bool full) {
    machine->change([full](OrderedJson& doc) { doc["disk"]["full"] = full; });
  }
  void fault_before_start(Phase phase) override {
    if (fault == Fault::disk_full && phase == Phase::starting) set_disk_full(true);
    if (fault == Fault::unreadable) {
      for (const char* name : kUnreadable) std::filesystem::create_directories(data / name / "x");
    }
  }
  void fault_once_held() override {
    if (fault == Fault::disk_full) set_disk_full(true);
  }
  void fault_check(std::vector<std::string>& wrong) {
    if (fault == Fault::disk_full) {
      for (const auto& entry : std::filesystem::directory_iterator(data)) {
        if (entry.path().extension() != ".json" || !entry.is_regular_file()) continue;
        if (!parse_json(read_file(entry.path()).value_or(""))) {
          wrong.push_back(path_to_utf8(entry.path().filename()) + " is not whole");
        }
      }
    }
    if (fault == Fault::unreadable) {
      for (const char* name : kUnreadable) {
        if (!std::filesystem::exists(data / name / "x")) wrong.push_back(std::string(name) + " (a folder) was removed");
      }
    }
  }

  Fault fault = Fault::none;
  std::filesystem::path machine_file = dir.path() / "laptop.json";
  std::unique_ptr<os::SimMachine> machine;
  OrderedJson power_before;
};

TEST_F(SimulatedLaptopCampaign, EveryKillPointIsPutBackExactlyAndThePersonsChangesStay) { run_campaign(); }

TEST_F(SimulatedLaptopCampaign, OnAFullDiskNoFileIsLeftHalfWrittenAndEverythingIsPutBack) {
  fault = Fault::disk_full;
  run_campaign();
}

TEST_F(SimulatedLaptopCampaign, UnreadableDataFilesAreKeptAndEverythingIsPutBack) {
  fault = Fault::unreadable;
  run_campaign();
}

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// The Linux backend on a system bus of the test's own, where python3-dbusmock stands in for
// logind and power-profiles-daemon. logind drops a dead process's lock when its descriptor
// closes; power-profiles-daemon drops a hold when its holder leaves the bus (the stand-in
// keeps it, so what is checked is that the app's connections are gone).
class LinuxBackendCampaign : public Campaign {
 protected:
  void SetUp() override {
    if (!test::find_on_path("dbus-daemon") || !test::dbusmock_python()) {
      GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
    }
    if (std::filesystem::exists("/proc/acpi/button/lid")) {
      GTEST_SKIP() << "this machine's own lid switch would answer instead of logind's stand-in";
    }
    ASSERT_TRUE(bus.running());
    logind = std::make_unique<test::Mock>(bus, dir.path() / "logind.log", "logind", R"({"CanSuspend": "yes"})");
    ASSERT_TRUE(logind->ready(peer, kLogind)) << logind->error();
    profiles = std::make_unique<test::Mock>(bus, dir.path() / "profiles.log", "power_profiles_daemon");
    ASSERT_TRUE(profiles->ready(peer, "net.hadess.PowerProfiles")) << profiles->error();
    ASSERT_TRUE(peer.send(kLogind, kLogindPath, "org.freedesktop.DBus.Mock", "AddProperty",
                          {std::string(kManager), std::string("LidClosed"), true}, true));
    ASSERT_TRUE(peer.send(kLogind, kLogindPath, "org.freedesktop.DBus.Mock", "AddProperty",
                          {std::string(kManager), std::string("HandleLidSwitch"), std::string("suspend")}, true));
  }

  std::unique_ptr<os::Child> start(std::vector<std::string> args, bool capture) override {
    os::Launch l = test::on_test_buses("lidwarden-app", dir.path(), std::nullopt, bus.address(), std::move(args));
    l.env.emplace_back("USERPROFILE", path_to_utf8(home));
    l.env.emplace_back("CODEX_HOME", path_to_utf8(home / ".codex"));
    l.capture_output = capture;
    l.capture_errors = capture;
    return os::start_child(l);
  }
  // This backend has no tray on a test bus: Approve everything is on, for 8 hours, before
  // the app starts, as the tray would have left it.
  void turn_on_approval() override {
    test::MapEnvironment env;
    env.vars = {{"USERPROFILE", path_to_utf8(home)}, {"CODEX_HOME", path_to_utf8(home / ".codex")}};
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    (void)approve::AutoApprove(approve::approve_paths(env, data)).turn_on(approve::ApproveEnd::time, now.count());
  }
  void open_lid() override {
    ASSERT_TRUE(peer.send(kLogind, kLogindPath, "org.freedesktop.DBus.Properties", "Set",
                          {std::string(kManager), std::string("LidClosed"), false}, true));
  }
  std::vector<std::string> our_locks() {
    std::vector<std::string> out;
    for (const auto& line : peer.inhibitors()) {
      if (line.find("|Lidwarden|") != std::string::npos) out.push_back(line);
    }
    return out;
  }
  std::size_t holds_taken() {
    std::size_t n = 0;
    for (const auto& call : peer.mock_calls("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles")) {
      n += call.method == "HoldProfile";
    }
    return n;
  }
  bool backend_holds() override { return our_locks().size() == 1 && holds_taken() > holds_before; }
  std::vector<std::string> held_at_kill() override {
    if (our_locks().empty()) return {};
    return {"lid lock"};
  }
  std::vector<std::string> backend_changed() override {
    std::vector<std::string> parts;
    if (holds_taken() > holds_before) parts.push_back("power-saver hold");
    return parts;
  }
  void backend_meddle(Meddle) override {}
  void backend_check(Meddle, std::vector<std::string>& wrong) override {
    if (const auto locks = our_locks(); !locks.empty()) wrong.push_back("logind still lists " + locks.front());
    if (const auto left = peer.connections_of(dead_pid); !left.empty()) {
      wrong.push_back("the dead app's bus connection " + left.front() + " is still there");
    }
  }
  void backend_reset() override {
    holds_before = holds_taken();
    ASSERT_TRUE(peer.send(kLogind, kLogindPath, "org.freedesktop.DBus.Properties", "Set",
                          {std::string(kManager), std::string("LidClosed"), true}, true));
  }
  const char* where() const override { return "on the Linux backend (logind and power-profiles stand-ins) with real child processes"; }

  test::PrivateBus bus{dir.path() / "system_bus"};
  test::BusPeer peer{bus.address()};
  std::unique_ptr<test::Mock> logind;
  std::unique_ptr<test::Mock> profiles;
  std::size_t holds_before = 0;
};

TEST_F(LinuxBackendCampaign, EveryKillPointLeavesNoLockNoHoldAndEveryAppAndSettingBack) { run_campaign(); }

}  // namespace
}  // namespace lw
