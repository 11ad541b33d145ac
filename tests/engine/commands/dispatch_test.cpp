#include "engine/commands/dispatch.h"

#include <ctime>

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "engine/engine.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "settings/safety.h"
#include "support/engine_rig.h"

namespace lw {
namespace {

class Commands : public test::EngineRig {
 protected:
  Commands() { start(); }
  Json run(const std::string& name, const char* args = "{}") {
    return run_command(engine, name, *parse_json_sorted(args));
  }
  std::string text(const std::string& name, const char* args = "{}") { return to_reply_text(run(name, args)); }
  std::string error(const std::string& name, const char* args = "{}") {
    const Json reply = run(name, args);
    EXPECT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply["ok"], false);
    return reply.value("error", "");
  }
  const Config& config() { return engine.state().config; }
};

const char* kKeys =
    ". Keys: mode, preset, low_power, battery_floor, heat_guard, only_on_power, quiet_minutes, sleep_when_done, "
    "claude_app, check_in_minutes, notify_done, ntfy_topic (lidwarden settings explains each)";

TEST_F(Commands, UnknownNamesAndRepliesWithSortedMembers) {
  EXPECT_EQ(text(""), R"({"error":"Unknown command ","ok":false})");
  EXPECT_EQ(text("Status"), R"({"error":"Unknown command Status","ok":false})");
  EXPECT_EQ(text("power_test"), R"({"error":"Measuring savings is Mac-only for now","ok":false})");
  const std::string hold = text("hold", R"({"reason":"x"})");
  EXPECT_LT(hold.find("\"hold\""), hold.find("\"ok\""));
  EXPECT_LT(hold.find("\"ok\""), hold.find("\"status\""));
  EXPECT_EQ(run("sleep_now"), *parse_json_sorted(R"({"ok":true,"status":"Sleeps normally \u00b7 Sleeping until you open the lid"})"));
}

TEST_F(Commands, SetFollowsEachKeysRule) {
  EXPECT_EQ(run("set", R"({"key":"quiet-minutes","value":"0"})")["ok"], true);
  EXPECT_EQ(config().quiet_minutes, 1u);
  run("set", R"({"key":"quiet_minutes","value":1000})");
  EXPECT_EQ(config().quiet_minutes, 240u);

  EXPECT_EQ(error("set", R"({"key":"battery_floor","value":10})"),
            "battery_floor needs to be lowered from the Lidwarden menu (it can only be raised from here)" +
                std::string(kKeys));
  EXPECT_EQ(run("set", R"({"key":"battery_floor","value":20.7})")["ok"], true);
  EXPECT_EQ(config().battery_floor, 20u);
  EXPECT_NE(read_file(dir.path() / "safety.json")->find("20"), std::string::npos);
  run("set", R"({"key":"battery_floor","value":95})");
  EXPECT_EQ(config().battery_floor, 80u);

  run("set", R"({"key":"heat_guard","value":true})");
  inbox.send(UiActionMessage{action::ToggleHeatGuard{}});
  engine.run_pass(std::chrono::milliseconds(0));
  ASSERT_FALSE(config().heat_guard);
  EXPECT_EQ(error("set", R"({"key":"heat_guard","value":"off"})"),
            "heat_guard needs to be turned off from the Lidwarden menu (it can only be turned on from here)" +
                std::string(kKeys));
  EXPECT_EQ(run("set", R"({"key":"only_on_power","value":"no"})")["ok"], true);
  EXPECT_FALSE(config().only_on_power);
  run("set", R"({"key":"only_on_power","value":"YES"})");
  EXPECT_TRUE(config().only_on_power);
  EXPECT_EQ(error("set", R"({"key":"only_on_power","value":"0"})"),
            "only_on_power needs to be turned off from the Lidwarden menu (it can only be turned on from here)" +
                std::string(kKeys));

  EXPECT_EQ(error("set", R"({"key":"check_in_minutes","value":45})"), "check_in_minutes needs 0, 15, 30 or 60" + std::string(kKeys));
  EXPECT_EQ(error("set", R"({"key":"check_in_minutes","value":100})"), "check_in_minutes needs 0, 15, 30 or 60" + std::string(kKeys));
  run("set", R"({"key":"check_in_minutes","value":" 30 "})");
  EXPECT_EQ(config().check_in_minutes, 30u);

  EXPECT_EQ(error("set", R"({"key":"ntfy_topic","value":"mine"})"),
            "ntfy_topic needs to be set from the Lidwarden menu (commands can only turn it off with an empty value)" +
                std::string(kKeys));
  EXPECT_EQ(run("set", R"({"key":"ntfy_topic","value":""})")["ok"], true);

  EXPECT_EQ(error("set", R"({"key":"preset","value":2})"), "preset must be max_battery, balanced or full_speed");
  EXPECT_EQ(error("set", R"({"key":"Quiet-Minutes","value":3})"), "Quiet-Minutes needs a known key" + std::string(kKeys));
  EXPECT_EQ(error("set", R"({"key":"low_power","value":"maybe"})"), "low_power needs on/off" + std::string(kKeys));
  EXPECT_EQ(error("set", R"({"value":1})"), "needs key");
  EXPECT_EQ(error("set", "[1]"), "needs key");
}

TEST_F(Commands, ModeAndItsLengths) {
  EXPECT_EQ(error("mode", R"({"mode":"sometimes"})"), "mode must be off, auto (when busy) or always");
  run("mode", R"({"mode":"always","minutes":0.5})");
  EXPECT_EQ(config().always_until, static_cast<std::uint64_t>(kStart + 60));
  run("mode", R"({"mode":"auto"})");
  EXPECT_FALSE(config().always_until);
  run("mode", R"({"mode":"always","minutes":"soon"})");
  EXPECT_EQ(config().mode, Mode::kOn);
  EXPECT_FALSE(config().always_until);
  run("mode", R"({"mode":"off"})");

  // 06:59:30 local: until_hour 7 is 30 seconds away, so it means tomorrow's 07:00.
  std::time_t now = kStart;
  std::tm local = *std::localtime(&now);
  local.tm_hour = 6, local.tm_min = 59, local.tm_sec = 30, local.tm_isdst = -1;
  const std::time_t at = std::mktime(&local);
  sim.change([at](OrderedJson& m) { m["clock"]["fixed_unix"] = at; });
  local.tm_mday += 1, local.tm_hour = 7, local.tm_min = 0, local.tm_sec = 0, local.tm_isdst = -1;
  const std::time_t tomorrow = std::mktime(&local);
  run("mode", R"({"mode":"always","until_hour":7})");
  EXPECT_EQ(config().always_until, static_cast<std::uint64_t>(at + (tomorrow - at + 59) / 60 * 60));
  EXPECT_EQ(config().mode_before_always, Mode::kOff);
}

TEST_F(Commands, HoldWakeAndRelease) {
  EXPECT_EQ(error("hold", R"({"pid":1})"), "pid must be a running process id");
  EXPECT_EQ(error("hold", R"({"pid":"abc"})"), "pid must be a running process id");
  EXPECT_EQ(error("hold", R"({"pid":true})"), "pid must be a running process id");
  EXPECT_EQ(error("hold", R"({"pid":" 9999 "})"), "process 9999 isn't running");
  const Json hold = run("hold", R"({"minutes":0})")["hold"];
  EXPECT_EQ(hold["reason"], "Asked to stay awake");
  EXPECT_TRUE(hold["until"].is_null());
  EXPECT_TRUE(hold["pid"].is_null());
  EXPECT_TRUE(engine.state().keeping_awake);

  // The phone's wake: skipped with the lid open when the command is old.
  EXPECT_EQ(run("wake", R"({"_age":400})")["skipped"], "already awake");
  EXPECT_EQ(run("wake", R"({"minutes":2})")["hold"]["until"], kStart + 5 * 60);
  EXPECT_EQ(run("wake", R"({"minutes":5000})")["hold"]["until"], kStart + 1440 * 60);
  EXPECT_EQ(run("wake", "{}")["hold"]["reason"], "Woken from your phone");
  sim.set_lid_closed(true);
  engine.run_pass(std::chrono::milliseconds(0));
  sim.advance_seconds(2);
  engine.run_pass(std::chrono::milliseconds(0));
  EXPECT_TRUE(run("wake", R"({"_age":400})").contains("hold"));

  EXPECT_EQ(error("release", R"({"all":"TRUE "})"), "needs id (see lidwarden status), or all: true");
  EXPECT_EQ(run("release", R"({"id":"nope"})")["released"], 0);
  EXPECT_EQ(run("release", R"({"all":"true"})")["released"], 5);
  EXPECT_TRUE(engine.state().holds.empty());
  EXPECT_EQ(error("release_own", "{}"), "needs pid");
  EXPECT_EQ(error("release_pid", R"({"id":"x"})"), "needs id and pid");
  EXPECT_EQ(error("release_pid", R"({"id":"x","pid":5})"), "no hold x made by this session");
}

TEST_F(Commands, ReleasingByIdEndsOnlyThatHoldEvenWithinOneSecond) {
  // Made, one ended, made again in the same second: the id mix repeats the second hold's.
  const std::string first = run("hold", R"({"reason":"first"})")["hold"]["id"];
  const std::string second = run("hold", R"({"reason":"second"})")["hold"]["id"];
  EXPECT_EQ(run("release", ("{\"id\":\"" + first + "\"}").c_str())["released"], 1);
  const std::string third = run("hold", R"({"reason":"third"})")["hold"]["id"];
  EXPECT_NE(third, second);
  EXPECT_EQ(run("release", ("{\"id\":\"" + third + "\"}").c_str())["released"], 1);
  ASSERT_EQ(engine.state().holds.size(), 1u);
  EXPECT_EQ(engine.state().holds[0].reason, "second");
}

TEST_F(Commands, WakeAtTimes) {
  std::time_t now = kStart;
  std::tm local = *std::localtime(&now);
  local.tm_hour = 7, local.tm_min = 5, local.tm_sec = 0, local.tm_isdst = -1;
  std::time_t expected = std::mktime(&local);
  if (expected <= kStart + 60) {
    local.tm_mday += 1, local.tm_isdst = -1;
    expected = std::mktime(&local);
  }
  const Json reply = run("wake_at", R"({"time":"7:5","minutes":2})");
  EXPECT_EQ(reply["wakeAt"], "07:05");
  EXPECT_EQ(config().wake_at, static_cast<std::uint64_t>(expected));
  EXPECT_EQ(config().wake_for_minutes, 5u);
  const char* bad[] = {R"({"time":"24:00"})", R"({"time":"7:60"})", R"({"time":"soon"})", R"({"time":-5})",
                       R"({"time":1700000030})", R"({"time":"1700604800"})", R"({})"};
  for (const char* args : bad) {
    SCOPED_TRACE(args);
    EXPECT_EQ(error("wake_at", args), "time: HH:MM (24-hour), off, or Unix seconds");
  }
  EXPECT_EQ(run("wake_at", R"({"time":"+1700003600"})")["ok"], true);
  EXPECT_EQ(config().wake_at, 1700003600u);
  EXPECT_EQ(text("wake_at", R"({"time":"OFF"})").find(R"("wakeAt":null)") != std::string::npos, true);
  EXPECT_FALSE(config().wake_at);
}

TEST_F(Commands, RulesWatchAgentsAndTracking) {
  EXPECT_EQ(error("rule", R"({"app":"explorer","rule":"pause"})"),
            "explorer is part of the system and is never slowed or paused");
  EXPECT_EQ(error("rule", R"({"app":"chrome"})"), "needs app and rule");
  EXPECT_EQ(error("rule", R"({"app":"chrome","rule":"nap"})"), "rule must be leave, slow, pause or default");
  EXPECT_EQ(error("rule", R"({"app":"  ","rule":"slow"})"), "app must be an executable name like chrome or spotify");
  EXPECT_EQ(run("rule", R"({"app":" Chrome.EXE ","rule":"SLOW"})")["app"], "chrome");
  EXPECT_EQ(config().app_rules.at("chrome"), AppRule::kSlow);
  run("rule", R"({"app":"chrome","rule":"default"})");
  EXPECT_TRUE(config().app_rules.empty());

  run("watch", R"({"app":"blender"})");
  run("watch", R"({"app":"ffmpeg"})");
  EXPECT_EQ(run("watch", R"({"app":"blender"})")["watch_list"], *parse_json_sorted(R"(["ffmpeg","blender"])"));
  EXPECT_EQ(run("watch", R"({"app":"ffmpeg","remove":"yes"})")["watch_list"], *parse_json_sorted(R"(["blender"])"));
  EXPECT_EQ(error("watch", R"({"app":" "})"), "needs app");

  EXPECT_EQ(error("agent", R"({"name":"Mine"})"), "needs name and executable");
  run("agent", R"({"name":"Mine","executable":"mine","idle_cpu":900})");
  ASSERT_EQ(config().custom_agents.size(), 1u);
  EXPECT_EQ(config().custom_agents[0].idle_cpu, 400.0);
  run("agent", R"({"name":"Mine","executable":"mine","remove":true})");
  EXPECT_TRUE(config().custom_agents.empty());

  EXPECT_EQ(error("track", R"({"agent":"codex"})"), "no agent codex is running");
  engine.mutable_state().agent_watch.agents.push_back(AgentStatus{});
  engine.mutable_state().agent_watch.agents.back().key = "codex";
  run("track", R"({"agent":"codex"})");
  EXPECT_EQ(config().track_only, std::vector<std::string>{"codex"});
  run("track", R"({"agent":"codex"})");
  EXPECT_TRUE(config().track_only.empty());
}

TEST_F(Commands, OverrideFloorOnlyWithdraws) {
  EXPECT_EQ(error("override_floor", "{}"), "Going below the battery limit can only be allowed from the Lidwarden menu");
  EXPECT_EQ(error("override_floor", R"({"on":true})"), "Going below the battery limit can only be allowed from the Lidwarden menu");
  engine.mutable_state().battery_floor_override = true;
  EXPECT_EQ(run("override_floor", R"({"on":"off"})")["below_floor_allowed"], false);
  EXPECT_FALSE(engine.state().battery_floor_override);
}

TEST_F(Commands, ThePhoneRunsOnlyItsList) {
  EXPECT_EQ(to_reply_text(run_phone_command(engine, "hold", Json::object())), R"({"error":"not allowed","ok":false})");
  EXPECT_EQ(to_reply_text(run_phone_command(engine, "release", Json::object())), R"({"error":"not allowed","ok":false})");
  EXPECT_EQ(run_phone_command(engine, "wake", Json::object())["ok"], true);
  EXPECT_EQ(run_phone_command(engine, "panel", Json::object())["ok"], true);
}

TEST_F(Commands, ConfigAndSchemaReplies) {
  const Json reply = run("config");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["config"]["quietMinutes"], 5);
  EXPECT_EQ(reply["config"].size(), 21u);
  EXPECT_EQ(run("schema")["ok"], true);
}

TEST_F(Commands, LoosenChangesTheSafetySettingsAsTheMenuDoesAndTheyStay) {
  run("set", R"({"key":"battery_floor","value":40})");
  run("set", R"({"key":"only_on_power","value":"on"})");
  ASSERT_EQ(config().battery_floor, 40u);
  EXPECT_EQ(run("loosen", R"({"key":"battery_floor","value":"10"})")["ok"], true);
  EXPECT_EQ(run("loosen", R"({"key":"heat_guard","value":"off"})")["ok"], true);
  EXPECT_EQ(run("loosen", R"({"key":"only-on-power","value":"off"})")["ok"], true);

  Config expected;
  expected.battery_floor = 10;
  expected.heat_guard = false;
  expected.only_on_power = false;
  EXPECT_EQ(config(), expected);
  EXPECT_EQ(read_file(dir.path() / "config.json"), config_text(expected));
  EXPECT_EQ(read_file(dir.path() / "safety.json"), safety_text(Safety{false, 10, false}));

  // A later hand edit of something else is read with the loosened values as they are.
  expected.quiet_minutes = 20;
  ASSERT_FALSE(write_atomic(dir.path() / "config.json", config_text(expected)));
  std::filesystem::last_write_time(dir.path() / "config.json",
                                   std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  for (int i = 0; i < 6; ++i) advance(2);
  EXPECT_EQ(config(), expected);
  EXPECT_EQ(read_file(dir.path() / "config.json"), config_text(expected));
  EXPECT_EQ(read_file(dir.path() / "safety.json"), safety_text(Safety{false, 10, false}));
  EXPECT_TRUE(shown().empty());

  // Either way, as the menu: on again, and a floor held to what the menu offers.
  run("loosen", R"({"key":"heat_guard","value":"on"})");
  EXPECT_TRUE(config().heat_guard);
  const std::vector<std::pair<const char*, std::uint32_t>> floors = {
      {R"({"key":"battery_floor","value":"95"})", 80}, {R"({"key":"battery_floor","value":7.9})", 7},
      {R"({"key":"battery_floor","value":" 0 "})", 0}};
  for (const auto& [args, floor] : floors) {
    SCOPED_TRACE(args);
    EXPECT_EQ(run("loosen", args)["ok"], true);
    EXPECT_EQ(config().battery_floor, floor);
    EXPECT_EQ(read_file(dir.path() / "safety.json"), safety_text(Safety{true, floor, false}));
  }
}

TEST_F(Commands, LoosenTakesOnlyTheThreeSafetySettings) {
  const Config before = config();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"key":"quiet_minutes","value":"10"})",
       "loosen takes heat_guard, battery_floor or only_on_power (got quiet_minutes)"},
      {R"({"key":"ntfy_topic","value":""})", "loosen takes heat_guard, battery_floor or only_on_power (got ntfy_topic)"},
      {R"({"value":"off"})", "loosen takes heat_guard, battery_floor or only_on_power"},
      {R"(["heat_guard","off"])", "loosen takes heat_guard, battery_floor or only_on_power"},
      {R"({"key":"heat_guard","value":"maybe"})", "heat_guard needs on/off"},
      {R"({"key":"only_on_power"})", "only_on_power needs on/off"},
      {R"({"key":"battery_floor","value":-5})", "battery_floor needs a number (0 = never stop for battery)"},
      {R"({"key":"battery_floor","value":"ten"})", "battery_floor needs a number (0 = never stop for battery)"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(error("loosen", args), message);
  }
  EXPECT_EQ(config(), before);
  // Only the tool sends it: the phone may not.
  EXPECT_EQ(to_reply_text(run_phone_command(engine, "loosen", *parse_json_sorted(R"({"key":"heat_guard","value":"off"})"))),
            R"({"error":"not allowed","ok":false})");
  EXPECT_TRUE(config().heat_guard);
}

}  // namespace
}  // namespace lw
