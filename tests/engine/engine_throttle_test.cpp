// Other apps slowed and paused while the lid is shut and the laptop is kept awake, as the
// simulated laptop's processes show it, and every one put back.
#include <gtest/gtest.h>

#include "common/json_file.h"
#include "os/file_writes.h"
#include "engine/engine.h"
#include "engine/model_fill.h"
#include "power/watchdog.h"
#include "support/engine_rig.h"
#include "support/sim_claude.h"
#include "throttle/touched.h"

namespace lw {
namespace {

constexpr std::uint32_t kSlack = 500, kChrome = 501, kSpotify = 502, kExplorer = 503, kSelfNamed = 504,
                        kTerminal = 4012, kNode = 7001;

class EngineThrottle : public test::EngineRig {
 protected:
  EngineThrottle() {
    add("slack.exe", kSlack);
    add("chrome.exe", kChrome);
    add("Spotify.exe", kSpotify);
    add("explorer.exe", kExplorer);
    add("lidwarden-app.exe", kSelfNamed);
    add("WindowsTerminal.exe", kTerminal);
    test::add_sim_claude(sim);
    add("node.exe", kNode, test::kSimClaudePid);
  }
  void add(const std::string& name, std::uint32_t pid, std::uint32_t parent = 1000) {
    os::SimProcess p;
    p.pid = pid;
    p.parent = parent;
    p.name = name;
    p.path = "C:\\Apps\\" + name;
    sim.add_process(p);
  }
  // "priority/throttling/suspends" of a listed process, as the machine holds it.
  std::string process(std::uint32_t pid) {
    const OrderedJson m = sim.snapshot();
    for (const auto& p : m["processes"]) {
      if (p["pid"] == pid) {
        return p["priority_class"].dump() + "/" + p["power_throttling"].dump() + "/" + p["suspend_count"].dump();
      }
    }
    return "missing";
  }
  static constexpr const char* kLeft = "32/null/0";
  static constexpr const char* kSlowed = "64/true/0";
  static constexpr const char* kPaused = "32/null/1";
  void set_preset(const char* preset) { send(action::SetPreset{preset}); }
  // Kept awake with the lid shut.
  void shut_and_awake() {
    send(action::SetMode{"always"});
    sim.set_lid_closed(true);
    advance(2);
  }
  std::vector<std::string> unrestored() { return make_menu_model(st(), now()).unrestored; }
};

struct PresetCase {
  const char* preset;
  const char* slack;
  const char* chrome;
  const char* spotify;
};

class EachPreset : public EngineThrottle, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(EachPreset, TouchesItsAppsAndOpeningTheLidPutsEveryOneBack) {
  const PresetCase& c = GetParam();
  start();
  set_preset(c.preset);
  shut_and_awake();
  EXPECT_EQ(process(kSlack), c.slack);
  EXPECT_EQ(process(kChrome), c.chrome);
  EXPECT_EQ(process(kSpotify), c.spotify);
  for (const auto pid : {kExplorer, kSelfNamed, kTerminal, kNode, test::kSimClaudePid}) {
    EXPECT_EQ(process(pid), kLeft) << pid;
  }
  sim.set_lid_closed(false);
  advance(2);
  for (const auto pid : {kSlack, kChrome, kSpotify}) EXPECT_EQ(process(pid), kLeft) << pid;
  EXPECT_FALSE(std::filesystem::exists(dir / kTouchedFile));
}

INSTANTIATE_TEST_SUITE_P(Presets, EachPreset,
                         ::testing::Values(PresetCase{"max_battery", "32/null/1", "64/true/0", "32/null/0"},
                                           PresetCase{"balanced", "64/true/0", "64/true/0", "64/true/0"},
                                           PresetCase{"full_speed", "32/null/0", "32/null/0", "32/null/0"}),
                         [](const auto& info) { return std::string(info.param.preset); });

TEST_F(EngineThrottle, TouchedJsonIsWrittenBeforeTheTouchInItsExactForm) {
  start();
  set_preset("max_battery");
  shut_and_awake();
  const OrderedJson m = sim.snapshot();
  std::uint64_t slack_start = 0, chrome_start = 0;
  for (const auto& p : m["processes"]) {
    if (p["pid"] == kSlack) slack_start = p["start"].get<std::uint64_t>();
    if (p["pid"] == kChrome) chrome_start = p["start"].get<std::uint64_t>();
  }
  EXPECT_EQ(read_file(dir / kTouchedFile),
            "[\n  {\n    \"pid\": 500,\n    \"exe\": \"slack\",\n    \"start\": " + std::to_string(slack_start) +
                ",\n    \"paused\": true,\n    \"previous\": -9223372036854775807,\n    \"unit\": null\n  },\n"
                "  {\n    \"pid\": 501,\n    \"exe\": \"chrome\",\n    \"start\": " +
                std::to_string(chrome_start) +
                ",\n    \"paused\": false,\n    \"previous\": 32,\n    \"unit\": null\n  }\n]");
}

TEST_F(EngineThrottle, RulesOverrideThePresetButNeverReachProtectedAppsOrAgentTrees) {
  start();
  set_preset("full_speed");
  ASSERT_TRUE(engine.update_config([](Config& c) {
    c.app_rules = {{"chrome", AppRule::kPause}, {"explorer", AppRule::kPause}, {"node", AppRule::kSlow},
                   {"windowsterminal", AppRule::kSlow}, {"lidwarden-app", AppRule::kSlow}};
  }));
  send(action::SetMode{"always"});
  sim.set_lid_closed(true);
  advance(2);
  EXPECT_EQ(process(kChrome), kPaused);
  for (const auto pid : {kExplorer, kSelfNamed, kTerminal, kNode}) EXPECT_EQ(process(pid), kLeft) << pid;

  // A rule "leave" keeps Slack running under max_battery.
  ASSERT_TRUE(engine.update_config([](Config& c) { c.app_rules["slack"] = AppRule::kLeave; }));
  set_preset("max_battery");
  advance(2);
  EXPECT_EQ(process(kSlack), kLeft);
  EXPECT_EQ(process(kChrome), kPaused);
}

TEST_F(EngineThrottle, AChangedPresetPutsBackFirstAndTheHeatGuardForcesMaxBattery) {
  // Power saver's efficiency overlay would count a warm reading as normal.
  start();
  send(action::ToggleLowPowerWhileClosed{});
  shut_and_awake();
  EXPECT_EQ(process(kSlack), kSlowed);
  set_preset("max_battery");
  EXPECT_EQ(process(kSlack), kPaused);  // the priority went back before the pause
  set_preset("balanced");
  EXPECT_EQ(process(kSlack), kSlowed);

  // Warm: the firmware holds the processors well below their maximum.
  sim.set_processor_limit(1200);
  for (int i = 0; i < 6 && !st().heat_throttling_applied; ++i) advance(2);
  ASSERT_TRUE(st().heat_throttling_applied);
  EXPECT_EQ(process(kSlack), kPaused);
  EXPECT_EQ(process(kSpotify), kLeft);  // max_battery leaves music alone
  // Cooled down: the person's own preset again, once the heat has read normal for five
  // minutes.
  sim.set_processor_limit(2400);
  advance(2);
  EXPECT_TRUE(st().heat_throttling_applied);
  for (int i = 0; i < 150; ++i) advance(2);
  EXPECT_FALSE(st().heat_throttling_applied);
  EXPECT_EQ(process(kSlack), kSlowed);
  EXPECT_EQ(process(kSpotify), kSlowed);
}

// Windows 10 sets the power mode only of the source in force: plugged in while the lid was
// shut, the battery's best power efficiency goes back once the laptop runs on battery again.
TEST_F(EngineThrottle, TheBatterysPowerModeGoesBackWhenTheBatteryIsInForceAgain) {
  sim.change([](OrderedJson& m) { m["power"]["overlay"]["per_source_functions_present"] = false; });
  const auto battery_mode = [&] { return sim.snapshot()["power"]["overlay"]["dc"].get<std::string>(); };
  start();
  shut_and_awake();
  EXPECT_EQ(battery_mode(), os::kBestEfficiencyOverlay);
  sim.set_battery(80, 20000, true, true);
  advance(2);
  sim.set_lid_closed(false);
  advance(2);
  EXPECT_EQ(battery_mode(), os::kBestEfficiencyOverlay);  // not reachable on the charger
  sim.set_battery(80, -6500, false, false);
  for (int i = 0; i < 15; ++i) advance(2);
  EXPECT_EQ(battery_mode(), os::kNoOverlay);
  EXPECT_FALSE(st().restore.power_overlay_dc.has_value());
}

TEST_F(EngineThrottle, AnExitedAppIsDroppedUntouchedAndATickWithNothingNewAsksNothing) {
  start();
  shut_and_awake();
  ASSERT_EQ(process(kChrome), kSlowed);
  const auto calls = sim.process_calls();
  for (int i = 0; i < 5; ++i) advance(2);
  EXPECT_EQ(sim.process_calls(), calls);

  sim.set_exited(kChrome);
  sim.set_lid_closed(false);
  advance(2);
  EXPECT_EQ(process(kChrome), kSlowed);  // no put-back call reached the ended process
  EXPECT_EQ(process(kSlack), kLeft);
  EXPECT_FALSE(std::filesystem::exists(dir / kTouchedFile));
  EXPECT_TRUE(unrestored().empty());
}

TEST_F(EngineThrottle, WhatCannotBePutBackIsListedAndTriedAgainFromTheMenu) {
  start();
  shut_and_awake();
  // Slack moves out of reach (as a process of another session would be).
  sim.change([](OrderedJson& m) {
    for (auto& p : m["processes"]) {
      if (p["pid"] == kSlack) p["session"] = 2;
    }
  });
  sim.set_lid_closed(false);
  advance(2);
  EXPECT_EQ(unrestored(), std::vector<std::string>{"slack (pid 500, slowed)"});
  EXPECT_EQ(process(kChrome), kLeft);
  ASSERT_EQ(read_touched(read_file(dir / kTouchedFile).value_or("")).size(), 1u);

  sim.change([](OrderedJson& m) {
    for (auto& p : m["processes"]) {
      if (p["pid"] == kSlack) p["session"] = 1;
    }
  });
  send(action::PutBackSlowedApps{});
  EXPECT_EQ(process(kSlack), kLeft);
  EXPECT_TRUE(unrestored().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / kTouchedFile));
}

// An app that could not be touched as the lid closed (the system refused it for a moment,
// or its note could not be saved on a full disk) is tried again within the same
// lid-closed stretch, once a minute, not left at full speed all night.
TEST_F(EngineThrottle, ATouchThatFailedIsTriedAgainAMinuteLater) {
  const auto refuse = [this](bool refused) {
    sim.change([refused](OrderedJson& m) {
      for (auto& p : m["processes"]) {
        if (p["pid"] == kSlack) p["change_denied"] = refused;
      }
    });
  };
  start();
  refuse(true);
  shut_and_awake();
  ASSERT_TRUE(st().keeping_awake);
  EXPECT_EQ(process(kSlack), kLeft);
  EXPECT_EQ(process(kChrome), kSlowed);
  refuse(false);
  for (int i = 0; i < 25; ++i) advance(2);  // 50 s after the failure: not yet
  EXPECT_EQ(process(kSlack), kLeft);
  for (int i = 0; i < 6; ++i) advance(2);
  EXPECT_EQ(process(kSlack), kSlowed);
}

// Full speed leaves Slack alone; warm with the lid shut, the heat guard forces max battery,
// which pauses it and turns on the best-efficiency mode, under which the same heat reads as
// normal. The force holds on through that: Slack is paused once in ten warm minutes, not
// paused and resumed every few seconds.
TEST_F(EngineThrottle, KeptWarmForTenMinutesTheHeatGuardPausesSlackOnce) {
  start();
  set_preset("full_speed");
  sim.set_processor_limit(1200);  // half the maximum: warm
  shut_and_awake();
  int pauses = 0;
  bool paused = false;
  for (int i = 0; i < 300; ++i) {
    advance(2);
    const bool now_paused = process(kSlack) == kPaused;
    if (now_paused && !paused) ++pauses;
    paused = now_paused;
  }
  EXPECT_EQ(pauses, 1);
  EXPECT_TRUE(paused);
  EXPECT_TRUE(st().keeping_awake);
  // Cool again: five normal minutes hand the person's preset back, and Slack runs again.
  sim.set_processor_limit(2400);
  for (int i = 0; i < 145; ++i) advance(2);
  EXPECT_EQ(process(kSlack), kPaused);
  for (int i = 0; i < 10; ++i) advance(2);
  EXPECT_EQ(process(kSlack), kLeft);
}

TEST_F(EngineThrottle, AnotherAccountsAppsInTheSameSessionAreNeverTouched) {
  // Started with "Run as different user": the person's desktop session, another account,
  // and nothing in the way of opening them (as for a program run as administrator).
  constexpr std::uint32_t kTheirSlack = 510, kTheirChrome = 511;
  for (const auto& [pid, name] : {std::pair{kTheirSlack, "slack.exe"}, std::pair{kTheirChrome, "chrome.exe"}}) {
    os::SimProcess p;
    p.pid = pid;
    p.parent = 1000;
    p.name = name;
    p.path = std::string("C:\\Apps\\") + name;
    p.user = "S-1-5-21-3623811015-3361044348-30300820-1104";
    sim.add_process(p);
  }
  start();
  set_preset("max_battery");
  shut_and_awake();
  EXPECT_EQ(process(kSlack), kPaused);
  EXPECT_EQ(process(kChrome), kSlowed);
  EXPECT_EQ(process(kTheirSlack), kLeft);
  EXPECT_EQ(process(kTheirChrome), kLeft);
  std::vector<std::uint32_t> recorded;
  for (const auto& t : read_touched(read_file(dir / kTouchedFile).value_or(""))) recorded.push_back(t.pid);
  EXPECT_EQ(recorded, (std::vector<std::uint32_t>{kSlack, kChrome}));
}

// restore.json and touched.json emptied or damaged while the laptop is held with the lid
// shut (a disk that lost them, an editor): the app writes both again from what it knows,
// keeping what it found beside them, so that after a crash the watchdog still puts back
// the lid action, the power settings and every app.
class DamagedWhileHeld : public EngineThrottle, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedWhileHeld, TheRecordsAreWrittenAgainAndAfterACrashEverythingIsPutBack) {
  const OrderedJson power_before = sim.snapshot()["power"];
  start();
  set_preset("max_battery");
  shut_and_awake();
  ASSERT_EQ(process(kSlack), kPaused);
  ASSERT_EQ(process(kChrome), kSlowed);
  ASSERT_NE(sim.snapshot()["power"]["plans"], power_before["plans"]);
  for (const char* name : {kRestoreFile, kTouchedFile}) ASSERT_FALSE(os::write_file(dir / name, GetParam(), false));
  advance(2);
  // The app dies; its heartbeat with it.
  std::filesystem::remove(dir / "alive");
  EXPECT_EQ(run_watchdog(sim.os(), dir.path()), "partly restored");
  EXPECT_EQ(sim.snapshot()["power"]["plans"], power_before["plans"]);
  EXPECT_EQ(sim.snapshot()["power"]["overlay"], power_before["overlay"]);
  EXPECT_EQ(process(kSlack), kLeft);
  EXPECT_EQ(process(kChrome), kLeft);
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".broken-") != std::string::npos) kept.push_back(name.substr(0, 8) + read_file(entry.path()).value_or(""));
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{std::string("restore.") + GetParam(), std::string("touched.") + GetParam()}));
}

INSTANTIATE_TEST_SUITE_P(Records, DamagedWhileHeld, ::testing::Values("", "{\"lid_action\": [0,"),
                         [](const auto& info) { return std::string(*info.param ? "Damaged" : "Emptied"); });

class ThrottleLeftovers : public EngineThrottle {
 protected:
  std::uint64_t start_of(std::uint32_t pid) {
    const OrderedJson m = sim.snapshot();
    for (const auto& p : m["processes"]) {
      if (p["pid"] == pid) return p["start"].get<std::uint64_t>();
    }
    return 0;
  }
  void pause_by_hand(std::uint32_t pid) {
    sim.change([pid](OrderedJson& m) {
      for (auto& p : m["processes"]) {
        if (p["pid"] == pid) p["suspend_count"] = 1;
      }
    });
  }
  // A crashed run's file: Slack paused, Chrome (whose pid another process took since)
  // paused, and entries naming the system's processes and this one.
  void write_leftovers() {
    pause_by_hand(kSlack);
    pause_by_hand(kChrome);
    const std::vector<Touched> list = {
        {kSlack, "slack", start_of(kSlack), true, kUnknownPrevious, std::nullopt},
        {kChrome, "chrome", start_of(kChrome) + 1, true, kUnknownPrevious, std::nullopt},
        {1, "init", 1, true, kUnknownPrevious, std::nullopt},
        {4, "system", 1, false, 32, std::nullopt},
        {sim.os().processes.own_pid(), "lidwarden-app", sim.os().processes.own_start(), true, kUnknownPrevious,
         std::nullopt},
    };
    ASSERT_FALSE(save_touched(dir.path(), list));
  }
};

TEST_F(ThrottleLeftovers, TheNextStartResumesItsOwnPausedAppsBeforeTheFirstTick) {
  write_leftovers();
  engine.start_up();
  EXPECT_EQ(process(kSlack), kLeft);
  EXPECT_EQ(process(kChrome), kPaused);  // a reused pid is never resumed
  EXPECT_FALSE(std::filesystem::exists(dir / kTouchedFile));
}

TEST_F(ThrottleLeftovers, TheWatchdogDoesTheSameWhenTheAppIsGone) {
  write_leftovers();
  EXPECT_EQ(run_watchdog(sim.os(), dir.path()), "restored");
  EXPECT_EQ(process(kSlack), kLeft);
  EXPECT_EQ(process(kChrome), kPaused);
  EXPECT_FALSE(std::filesystem::exists(dir / kTouchedFile));
  // The log tells what the watchdog found and did, in that order.
  const std::string log = read_file(dir / "lidwarden.log").value_or("");
  const auto at = [&](const char* line) { return log.find(std::string("  Watchdog: ") + line + "\n"); };
  EXPECT_LT(at("Lidwarden isn't running, and it left things to put back: putting them back"),
            at("Resumed slack (process 500)"))
      << log;
  EXPECT_LT(at("Resumed slack (process 500)"), at("Restored: everything Lidwarden changed is back")) << log;
  EXPECT_NE(at("Restored: everything Lidwarden changed is back"), std::string::npos) << log;
}

}  // namespace
}  // namespace lw
