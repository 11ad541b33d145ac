#include "support/map_env.h"
#include "engine/commands/reports.h"

#include <map>

#include <gtest/gtest.h>

#include "common/formats.h"
#include "os/platform_name.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

using FakeEnvironment = lw::test::MapEnvironment;

BatteryReading reading(std::uint32_t percent, double watts, bool plugged = false, bool charging = false) {
  BatteryReading r;
  r.percent = percent;
  r.watts = watts;
  r.plugged_in = plugged;
  r.charging = charging;
  r.capacity_known = true;
  r.capacity_wh = 52;
  return r;
}

ProcessInfo process(std::uint32_t pid, std::uint32_t parent, std::string name) {
  ProcessInfo p;
  p.pid = pid;
  p.parent = parent;
  p.name = std::move(name);
  p.same_session = true;
  return p;
}

AgentStatus agent(std::string key, std::string name, double cpu, std::uint64_t last_active) {
  AgentStatus a;
  a.key = std::move(key);
  a.name = std::move(name);
  a.cpu = cpu;
  a.last_active = last_active;
  a.instances = 1;
  return a;
}

// An evening at the laptop: Claude Code works with the lid shut on battery, a test run
// is held awake by its parent's hold, and a few other apps use the processor.
class ReportsTest : public ::testing::Test {
 protected:
  ReportsTest() {
    s.config.mode = Mode::kAuto;
    s.config.preset = Preset::kBalanced;
    s.config.battery_floor = 15;
    s.config.track_only = {"codex"};
    s.config.watched_apps = {{"blender", "Blender"}};
    s.config.app_rules = {{"explorer", AppRule::kPause}};
    s.has_lid = true;
    s.lid_closed = true;
    s.keeping_awake = true;
    s.awake_reason = "Claude Code is working";
    s.battery = reading(62, 6.54);
    s.holds = {
        Hold{"0a1b2c3d", "Build", 1'700'003'600, std::nullopt, std::nullopt, 1'699'999'000},
        Hold{"00ff00ff", "Tests", std::nullopt, 4242, 133'000'000'000'000'000ULL, 1'699'999'500},
    };
    s.snapshot = {process(50, 1, "windowsterminal"), process(100, 50, "claude"), process(101, 100, "node"),
                  process(4242, 1, "python"),         process(4300, 4242, "pytest"), process(200, 1, "chrome"),
                  process(300, 1, "slack"),           process(400, 1, "spotify"),   process(500, 1, "explorer")};
    s.agent_watch.claimed = {50, 100, 101};
    s.agent_watch.busy_apps = {{"node", 40.0},   {"chrome", 37.44}, {"pytest", 20.0}, {"slack", 12.25},
                               {"spotify", 9.0}, {"explorer", 5.0}, {"code", 3.0},    {"blender", 2.0},
                               {"zoom", 1.0}};
    AgentStatus claude = agent("claude-code", "Claude Code", 12.34, kNow - 5);
    claude.project = "lidwarden";
    s.agent_watch.agents = {claude, agent("codex", "Codex", 0, 0)};
  }

  EngineState s;
};

TEST(ReportsRounding, OneDecimalHalvesAwayFromZero) {
  const std::pair<double, double> cases[] = {{0.25, 0.3}, {-0.25, -0.3}, {1.75, 1.8}, {-1.75, -1.8},
                                             {12.34, 12.3}, {0.04, 0.0}, {6.5, 6.5}, {199.96, 200.0}};
  for (const auto& [value, rounded] : cases) {
    SCOPED_TRACE(value);
    EXPECT_DOUBLE_EQ(round_1(value), rounded);
  }
}

TEST(ReportsHoldObject, EveryMemberWithAbsentOnesAsNull) {
  EXPECT_EQ(to_reply_text(hold_object(Hold{"0a1b2c3d", "Build", std::nullopt, std::nullopt, std::nullopt, 17})),
            R"({"created":17,"id":"0a1b2c3d","pid":null,"pid_start":null,"reason":"Build","until":null})");
  EXPECT_EQ(to_reply_text(hold_object(Hold{"00ff00ff", "Tests", 99, 4242, 133, 17})),
            R"({"created":17,"id":"00ff00ff","pid":4242,"pid_start":133,"reason":"Tests","until":99})");
}

TEST(ReportsLidClosedRule, PresetDefaultsAndRules) {
  struct Case {
    const char* app;
    Preset preset;
    AppRule rule;
  };
  const Case cases[] = {
      {"slack", Preset::kLongest, AppRule::kPause},     {"chrome", Preset::kLongest, AppRule::kSlow},
      {"spotify", Preset::kLongest, AppRule::kLeave},   {"outlook", Preset::kLongest, AppRule::kPause},
      {"notepad", Preset::kLongest, AppRule::kLeave},   {"slack", Preset::kBalanced, AppRule::kSlow},
      {"chrome", Preset::kBalanced, AppRule::kSlow},    {"spotify", Preset::kBalanced, AppRule::kSlow},
      {"steam", Preset::kBalanced, AppRule::kSlow},     {"notepad", Preset::kBalanced, AppRule::kLeave},
      {"slack", Preset::kSpeed, AppRule::kLeave},       {"chrome", Preset::kSpeed, AppRule::kLeave},
      {"C:\\Apps\\Chrome.exe", Preset::kLongest, AppRule::kSlow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.app) + " " + file_word(c.preset));
    Config config;
    config.preset = c.preset;
    EXPECT_EQ(lid_closed_rule(c.app, config), c.rule);
  }

  Config config;
  config.app_rules = {{"chrome", AppRule::kPause}, {"slack", AppRule::kLeave}};
  config.preset = Preset::kSpeed;
  EXPECT_EQ(lid_closed_rule("chrome", config), AppRule::kPause);
  config.preset = Preset::kLongest;
  EXPECT_EQ(lid_closed_rule("Slack.exe", config), AppRule::kLeave);
}

TEST_F(ReportsTest, StatusReportInFull) {
  s.heat_level = 2;
  s.agent_watch.agents[0].state = HookState::kWaiting;
  const std::string expected =
      std::string(R"({"apps_using_cpu":[)"
                  R"j({"cpu_percent":40.0,"name":"node","while_closed":"kept (Lidwarden is keeping it awake)"},)j"
                  R"({"cpu_percent":37.4,"name":"chrome","while_closed":"slow"},)"
                  R"j({"cpu_percent":20.0,"name":"pytest","while_closed":"kept (Lidwarden is keeping it awake)"},)j"
                  R"({"cpu_percent":12.3,"name":"slack","while_closed":"slow"},)"
                  R"({"cpu_percent":9.0,"name":"spotify","while_closed":"slow"},)"
                  R"({"cpu_percent":5.0,"name":"explorer","while_closed":"leave"},)"
                  R"({"cpu_percent":3.0,"name":"code","while_closed":"leave"},)"
                  R"({"cpu_percent":2.0,"name":"blender","while_closed":"leave"}],)"
                  R"("battery":{"charging":false,"on_power":false,"percent":62,"watts":6.5},"has_lid":true,)"
                  R"("heat":"warm",)"
                  R"("holds":[{"created":1699999000,"id":"0a1b2c3d","pid":null,"pid_start":null,"reason":"Build",)"
                  R"("until":1700003600},{"created":1699999500,"id":"00ff00ff","pid":4242,)"
                  R"("pid_start":133000000000000000,"reason":"Tests","until":null}],)"
                  R"("hours_left_closed":3.7,"keeping_awake":true,"lid_closed":true,"mode":"auto","ok":true,)"
                  R"("platform":")") +
      os::platform_name() +
      R"(","preset":"balanced","status":"Keeps working · Claude Code is working",)"
      R"("watch_list":["Blender"],"watching":[)"
      R"({"cpu_percent":12.3,"idle_minutes":0,"keeps_awake":true,"name":"Claude Code","project":"lidwarden",)"
      R"("state":"waiting","working":true},)"
      R"({"cpu_percent":0.0,"idle_minutes":-1,"keeps_awake":false,"name":"Codex","project":"","state":null,)"
      R"("working":false}],)"
      R"("will_stay_awake_closed":true})";
  EXPECT_EQ(to_reply_text(status_report(s, kNow)), expected);
}

TEST_F(ReportsTest, StatusWithoutBatteryCarriesTheWarningInstead) {
  s.battery.reset();
  s.battery_warning = "Can't read the battery, so the battery limit can't stop it";
  const Json r = status_report(s, kNow);
  EXPECT_FALSE(r.contains("battery"));
  EXPECT_FALSE(r.contains("hours_left_closed"));
  EXPECT_FALSE(r.contains("blocked_by"));
  EXPECT_FALSE(r.contains("setup_error"));
  EXPECT_EQ(r["warning"], "Can't read the battery, so the battery limit can't stop it");
}

TEST_F(ReportsTest, StatusHoursLeftClosedOnlyOffTheCharger) {
  struct Case {
    BatteryReading battery;
    std::optional<double> hours;
  };
  const Case cases[] = {
      {reading(62, 6.54), 3.7},          // 47% of 52 Wh at the 6.54 W drawn now
      {reading(62, 0.5, true), 48.9},    // plugged in but draining: counts as on battery
      {reading(62, 0.3, true), std::nullopt},
      {reading(62, 0, true, true), std::nullopt},
  };
  for (const auto& c : cases) {
    s.battery = c.battery;
    const Json r = status_report(s, kNow);
    SCOPED_TRACE(to_reply_text(r["battery"]));
    if (c.hours) {
      EXPECT_EQ(r.value("hours_left_closed", Json()), *c.hours);
    } else {
      EXPECT_FALSE(r.contains("hours_left_closed"));
    }
  }

  // A learned draw below 0.1 W gives no estimate at all.
  s.battery = reading(62, 6.54);
  s.learned.closed_watts = 0.05;
  EXPECT_FALSE(status_report(s, kNow).contains("hours_left_closed"));
}

TEST_F(ReportsTest, StatusOfABlockedLaptop) {
  s.keeping_awake = false;
  s.awake_reason.reset();
  s.blocked_by = "Battery at 14%, below your 15% limit";
  s.battery = reading(14, 6.0);
  const Json r = status_report(s, kNow);
  EXPECT_EQ(r["keeping_awake"], false);
  EXPECT_EQ(r["will_stay_awake_closed"], false);
  EXPECT_EQ(r["blocked_by"], "Battery at 14%, below your 15% limit");
  EXPECT_EQ(r["status"], "Going to sleep · Battery at 14%, below your 15% limit");
  EXPECT_EQ(status_text(s), "Going to sleep · Battery at 14%, below your 15% limit");
  // At the floor nothing is usable: zero hours, still an estimate.
  EXPECT_EQ(r["hours_left_closed"], 0.0);

  s.blocked_by.reset();
  s.setup_error = "The system refused to keep the laptop awake";
  s.lid_closed = false;
  const Json e = status_report(s, kNow);
  EXPECT_EQ(e["setup_error"], "The system refused to keep the laptop awake");
  EXPECT_FALSE(e.contains("blocked_by"));
  EXPECT_EQ(e["status"], "Sleeps normally · The system refused to keep the laptop awake");
}

TEST_F(ReportsTest, StatusAgentIdleMinutesAndWorking) {
  struct Case {
    std::uint64_t last_active;
    std::int64_t idle;
    bool working;
  };
  const Case cases[] = {
      {0, -1, false},
      {kNow - 19, 0, true},
      {kNow - 20, 0, false},
      {kNow - 59, 0, false},
      {kNow - 185, 3, false},
      {kNow + 100, 0, true},  // a clock set back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_active);
    s.agent_watch.agents = {agent("aider", "Aider", 0.04, c.last_active)};
    const Json w = status_report(s, kNow)["watching"][0];
    EXPECT_EQ(w["idle_minutes"], c.idle);
    EXPECT_EQ(w["working"], c.working);
    EXPECT_EQ(w["keeps_awake"], true);
    EXPECT_EQ(w["cpu_percent"], 0.0);
  }
}

TEST_F(ReportsTest, PanelInFull) {
  FakeEnvironment env;
  env.vars["COMPUTERNAME"] = "WORKBOOK";
  s.config.mode = Mode::kOn;
  s.config.always_until = 1'700'007'200;
  s.config.check_in_minutes = 30;
  s.config.wake_at = 1'700'030'000;
  s.config.watched_apps = {{"blender", "Blender"}, {"obs64", "OBS"}};
  s.watch_suggestions = {{"obs64", "obs64"}, {"ffmpeg", "ffmpeg"}};
  s.agent_watch.agents[0].state = HookState::kWaiting;
  s.agent_watch.agents[0].instances = 2;
  s.lid_action_warning = "lid warning";
  s.watchdog_warning = "watchdog warning";
  s.battery_warning = "battery warning";
  s.snoozed = false;

  const std::string expected =
      R"({"agents":[{"id":"claude-code","instances":2,"keeps":true,"name":"Claude Code","state":"waiting",)"
      R"("working":true},{"id":"codex","instances":1,"keeps":false,"name":"Codex","state":null,"working":false}],)"
      R"("alwaysUntil":")" + clock_time_text(1'700'007'200) +
      R"(","battery":"62% · ≈3 h 45 min left with the lid closed",)"
      R"("batteryLine":"62% · about 3 h 45 min with the lid closed","checkIn":30,)"
      R"("detail":"Claude Code is working","headline":"Keeps working","holding":true,)"
      R"("holds":["Build","Tests"],"host":"WORKBOOK","keeps":true,"lidClosed":true,"mode":"on",)"
      R"("modeLine":"Stays awake until )" + clock_time_text(1'700'007'200) +
      R"(.","numbers":{"charging":false,"guess":false,"h":3.75,"pct":62,"plugged":false,"w":6.5},)"
      R"("ok":true,"preset":"balanced","snoozed":false,)"
      R"("wakeAt":")" + clock_time_text(1'700'030'000) +
      R"(","warnings":["lid warning","battery warning","watchdog warning"],)"
      R"("watch":[{"id":"blender","name":"Blender","on":true},{"id":"obs64","name":"OBS","on":true},)"
      R"({"id":"ffmpeg","name":"ffmpeg","on":false}]})";
  EXPECT_EQ(to_reply_text(panel_report(s, kNow, env)), expected);
}

TEST_F(ReportsTest, PanelWritesNullsForWhatIsNotThere) {
  FakeEnvironment env;
  env.vars["COMPUTERNAME"] = "WORKBOOK";
  s.battery.reset();
  s.config.always_until = 1'700'007'200;  // mode auto: not shown
  const Json p = panel_report(s, kNow, env);
  EXPECT_TRUE(p["battery"].is_null());
  EXPECT_TRUE(p["numbers"].is_null());
  EXPECT_TRUE(p["batteryLine"].is_null());
  EXPECT_TRUE(p["alwaysUntil"].is_null());
  EXPECT_TRUE(p["wakeAt"].is_null());
  EXPECT_EQ(p["warnings"], Json::array());
  EXPECT_EQ(p["mode"], "auto");
}

TEST_F(ReportsTest, PanelBatteryTextAndNumbers) {
  struct Case {
    const char* name;
    BatteryReading battery;
    std::optional<double> learned_closed;
    bool lid_closed;
    bool keeping_awake;
    bool has_lid;
    const char* text;
    const char* numbers;
  };
  BatteryReading fifty_wh = reading(60, 8.0);
  fifty_wh.capacity_wh = 50;
  BatteryReading unknown_capacity = reading(80, 0, true, true);
  unknown_capacity.capacity_known = false;
  unknown_capacity.capacity_wh = 0;
  BatteryReading big = reading(100, 9.0);
  big.capacity_wh = 60;
  const Case cases[] = {
      {"learned draw", fifty_wh, 1.5, false, false, true, "60% · ≈15 h left with the lid closed",
       R"({"charging":false,"guess":false,"h":15.0,"pct":60,"plugged":false,"w":8.0})"},
      {"charging, unknown capacity: 65% of 55 Wh at 3 W", unknown_capacity, std::nullopt, false, false, true,
       "80% · ∞ plugged in (≈11 h 55 min if unplugged, lid closed)",
       R"({"charging":true,"guess":true,"h":11.916666666666666,"pct":80,"plugged":true,"w":null})"},
      {"open lid on battery: 3 W guess", reading(62, 7.0), std::nullopt, false, true, true,
       "62% · ≈8 h 10 min left with the lid closed (rough until measured)",
       R"({"charging":false,"guess":true,"h":8.166666666666666,"pct":62,"plugged":false,"w":7.0})"},
      {"kept awake closed, measured now", reading(62, 6.54), std::nullopt, true, true, true,
       "62% · ≈3 h 45 min left with the lid closed",
       R"({"charging":false,"guess":false,"h":3.75,"pct":62,"plugged":false,"w":6.5})"},
      {"kept awake closed on the charger", reading(62, 0.2, true), std::nullopt, true, true, true,
       "62% · ∞ plugged in (≈8 h 10 min if unplugged, lid closed)",
       R"({"charging":false,"guess":true,"h":8.166666666666666,"pct":62,"plugged":true,"w":null})"},
      {"plugged in but draining", reading(62, 0.5, true), std::nullopt, false, false, true,
       "62% · ≈8 h 10 min left with the lid closed (rough until measured)",
       R"({"charging":false,"guess":true,"h":8.166666666666666,"pct":62,"plugged":false,"w":0.5})"},
      {"no estimate, on battery", reading(62, 6.0), 0.05, false, false, true, "62%",
       R"({"charging":false,"guess":false,"h":null,"pct":62,"plugged":false,"w":6.0})"},
      {"no estimate, draining on the charger", reading(62, 0.5, true), 0.05, false, false, true, "62%",
       R"({"charging":false,"guess":false,"h":null,"pct":62,"plugged":false,"w":0.5})"},
      {"no estimate, charging", reading(62, 0, true, true), 0.05, false, false, true, "62% · ∞ plugged in",
       R"({"charging":true,"guess":false,"h":null,"pct":62,"plugged":true,"w":null})"},
      {"255 hours", big, 0.2, false, false, true, "100% · ≈99+ h left with the lid closed",
       R"({"charging":false,"guess":false,"h":255.0,"pct":100,"plugged":false,"w":9.0})"},
      {"no lid", fifty_wh, 1.5, false, false, false, "60% · ≈15 h left with the lid closed",
       R"({"charging":false,"guess":false,"h":null,"pct":60,"plugged":false,"w":8.0})"},
      {"at the floor", reading(15, 8.0), 1.5, false, false, true, "15% · ≈under 1 min left with the lid closed",
       R"({"charging":false,"guess":false,"h":null,"pct":15,"plugged":false,"w":8.0})"},
  };
  FakeEnvironment env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.battery = c.battery;
    s.learned.closed_watts = c.learned_closed;
    s.lid_closed = c.lid_closed;
    s.keeping_awake = c.keeping_awake;
    s.has_lid = c.has_lid;
    const Json p = panel_report(s, kNow, env);
    EXPECT_EQ(p["battery"], c.text);
    EXPECT_EQ(to_reply_text(p["numbers"]), c.numbers);
  }
}

TEST(ReportsPanelHost, FallsBackToTheHostFileThenThisLaptop) {
  test::TempDir dir;
  EngineState s;
  const auto host_file = dir / "hostname";
  {
    FakeEnvironment env;
    env.vars["COMPUTERNAME"] = "WORKBOOK";
    EXPECT_EQ(panel_report(s, kNow, env, host_file)["host"], "WORKBOOK");
    env.vars["COMPUTERNAME"] = "";
    ASSERT_FALSE(os::write_file(host_file, "fromfile\n", false));
    EXPECT_EQ(panel_report(s, kNow, env, host_file)["host"], "this laptop");
  }
  FakeEnvironment unset;
  const std::pair<const char*, const char*> files[] = {
      {"  devbox\n", "devbox"}, {"\n \t\n", "this laptop"}, {"", "this laptop"}};
  for (const auto& [content, host] : files) {
    SCOPED_TRACE(content);
    ASSERT_FALSE(os::write_file(host_file, content, false));
    EXPECT_EQ(panel_report(s, kNow, unset, host_file)["host"], host);
  }
  EXPECT_EQ(panel_report(s, kNow, unset, dir / "missing")["host"], "this laptop");
}

TEST_F(ReportsTest, PowerReportInFull) {
  s.config.low_power_while_closed = true;
  s.learned.open_watts = 8.25;
  s.learned.closed_watts = 4.04;
  EXPECT_EQ(to_reply_text(power_report(s)),
            R"({"keeping_awake":true,"learned_closed_watts":4.0,"learned_open_watts":8.3,"lid_closed":true,)"
            R"("measured":true,"ok":true,"source":"battery discharge","suspects":[)"
            R"({"active":true,"id":"apps","per_app":"lidwarden rule <app> pause","setting":"preset",)"
            R"j("suggested_value":"max_battery","title":"Busy apps: chrome 37% cpu (slow), slack 12% cpu (slow)",)j"
            R"("value":"balanced"},)"
            R"({"active":false,"id":"low_power","setting":"low_power","suggested_value":"on",)"
            R"("title":"Power saver turns on with the lid closed","value":true}],"system_watts":6.5})");
}

TEST_F(ReportsTest, PowerOnTheChargerOrWithoutBattery) {
  s.config.low_power_while_closed = false;
  s.config.preset = Preset::kSpeed;
  s.agent_watch.busy_apps = {{"spotify", 9.0}, {"node", 80.0}};
  for (const auto& battery : {std::optional<BatteryReading>{}, std::optional(reading(90, 0, true, true)),
                              std::optional(reading(90, 0.3, true))}) {
    s.battery = battery;
    EXPECT_EQ(to_reply_text(power_report(s)),
              R"({"keeping_awake":true,"learned_closed_watts":null,"learned_open_watts":null,"lid_closed":true,)"
              R"("measured":false,"ok":true,)"
              R"j("source":"unknown on the charger (the battery reports power only while discharging)","suspects":[)j"
              R"({"active":false,"id":"apps","per_app":"lidwarden rule <app> pause","setting":"preset",)"
              R"("suggested_value":"max_battery","title":"No other app is busy","value":"full_speed"},)"
              R"({"active":true,"id":"low_power","setting":"low_power","suggested_value":"on",)"
              R"("title":"Power saver stays off with the lid closed","value":false}],"system_watts":null})");
  }
}

TEST_F(ReportsTest, PowerBusyListTakesSixAppsAboveTenPercent) {
  s.config.preset = Preset::kLongest;
  s.agent_watch.busy_apps = {{"node", 90.0},    {"slack", 55.5},   {"chrome", 37.4},  {"spotify", 30.0},
                             {"pytest", 25.0},  {"Teams", 20.0},   {"excel", 15.0},   {"notepad", 10.5},
                             {"explorer", 10.4}, {"code", 10.0},   {"vlc", 9.0}};
  const Json apps = power_report(s)["suspects"][0];
  EXPECT_EQ(apps["active"], true);
  EXPECT_EQ(apps["value"], "max_battery");
  EXPECT_EQ(apps["title"],
            "Busy apps: slack 56% cpu (pause), chrome 37% cpu (slow), spotify 30% cpu (leave), "
            "teams 20% cpu (leave), excel 15% cpu (pause), notepad 11% cpu (leave)");
}

TEST_F(ReportsTest, EnergyListsFifteenApps) {
  s.agent_watch.busy_apps.clear();
  for (int i = 0; i < 20; ++i) s.agent_watch.busy_apps.push_back({"app" + std::to_string(i), 20.0 - i});
  s.agent_watch.busy_apps[2].name = "chrome";
  s.agent_watch.busy_apps[3].name = "pytest";
  const Json r = energy_report(s);
  EXPECT_EQ(r["ok"], true);
  ASSERT_EQ(r["apps"].size(), 15u);
  EXPECT_EQ(to_reply_text(r["apps"][0]), R"({"cpu_percent":20.0,"name":"app0","while_closed":"leave"})");
  EXPECT_EQ(r["apps"][2]["while_closed"], "slow");
  EXPECT_EQ(r["apps"][3]["while_closed"], "kept (Lidwarden is keeping it awake)");
  EXPECT_EQ(r["apps"][14]["name"], "app14");

  s.holds.clear();  // pytest is no longer tied to a hold
  EXPECT_EQ(energy_report(s)["apps"][3]["while_closed"], "leave");
}

}  // namespace
}  // namespace lw
