// The replies as people read them.
#include <gtest/gtest.h>

#include "ai/catalogue.h"
#include "cli/format.h"
#include "common/formats.h"

namespace lw::cli {
namespace {

constexpr std::int64_t kNow = 1'750'000'000;

Json parse(const char* text) { return parse_json_sorted(text).value(); }

TEST(CliFormat, StatusShowsEveryPart) {
  const Json reply = parse(R"j({
    "ok": true, "status": "Keeps working · Claude Code is working", "mode": "on", "preset": "longest",
    "lid_closed": true, "has_lid": true, "keeping_awake": true, "will_stay_awake_closed": false,
    "platform": "windows",
    "battery": {"percent": 64, "watts": 7.5, "on_power": false, "charging": false},
    "hours_left_closed": 6.2, "blocked_by": "Battery below 15%", "warning": "Can't read the battery",
    "heat": "warm", "wake_warning": "Wake timers are switched off in the power plan",
    "holds": [{"created": 1749999000, "id": "0a1b2c3d", "pid": 4242, "pid_start": 1, "reason": "Long build",
               "until": 1750001500},
              {"created": 1749999000, "id": "00000001", "pid": null, "pid_start": null, "reason": "Asked to stay awake",
               "until": null}],
    "watch_list": ["ffmpeg", "Blender"],
    "watching": [{"name": "Claude Code", "working": true, "cpu_percent": 12.3, "idle_minutes": 0,
                  "keeps_awake": true, "project": "lidwarden"},
                 {"name": "Codex", "working": false, "cpu_percent": 0, "idle_minutes": 4, "keeps_awake": false,
                  "project": ""},
                 {"name": "Aider", "working": false, "cpu_percent": 0, "idle_minutes": -1, "keeps_awake": true,
                  "project": ""},
                 {"name": "Gemini CLI", "working": true, "cpu_percent": 0.4, "idle_minutes": 0, "keeps_awake": true,
                  "project": "", "state": "waiting"},
                 {"name": "Amp", "working": false, "cpu_percent": 0, "idle_minutes": 45, "keeps_awake": true,
                  "project": "", "state": "waiting"}],
    "apps_using_cpu": [{"name": "chrome", "cpu_percent": 37.4, "while_closed": "pause"},
                       {"name": "claude", "cpu_percent": 12, "while_closed": "kept (Lidwarden is keeping it awake)"}]
  })j");
  const std::string expected =
      "Keeps working · Claude Code is working\n"
      "Mode: always · Preset: max_battery · Lid: closed\n"
      "Keeping awake: yes · with the lid closed: no\n"
      "Battery: 64% · on battery · 7.5 W · about 6.2 h with the lid closed\n"
      "Heat: warm\n"
      "Blocked by: Battery below 15%\n"
      "Warning: Can't read the battery\n"
      "Warning: Wake timers are switched off in the power plan\n"
      "Holds:\n"
      "  0a1b2c3d  Long build · until " + clock_time_text(1750001500) + " (in 25 min) · while process 4242 runs\n"
      "  00000001  Asked to stay awake · no time limit\n"
      "Agents:\n"
      "  Claude Code (lidwarden): working, 12.3% CPU\n"
      "  Codex: quiet for 4 min, 0% CPU, tracked only, doesn't keep the laptop awake\n"
      "  Aider: not active yet, 0% CPU\n"
      "  Gemini CLI: waiting for you, 0.4% CPU\n"
      "  Amp: quiet for 45 min, 0% CPU\n"
      "Watched apps: ffmpeg, Blender\n"
      "Apps using the processor (and what happens to them with the lid closed):\n"
      "  chrome  37.4% CPU  pause\n"
      "  claude  12% CPU    kept (Lidwarden is keeping it awake)\n";
  EXPECT_EQ(format_reply("status", Json::object(), reply, kNow), expected);
}

TEST(CliFormat, StatusWithoutBatteryOrLid) {
  const Json reply = parse(R"({"ok": true, "status": "Sleeps normally · Mode off", "mode": "off", "preset": "balanced",
    "lid_closed": false, "has_lid": false, "keeping_awake": false, "will_stay_awake_closed": false,
    "holds": [], "watch_list": [], "watching": [], "apps_using_cpu": [], "setup_error": "No power plan",
    "heat": "unknown"})");
  EXPECT_EQ(format_reply("status", Json::object(), reply, kNow),
            "Sleeps normally · Mode off\n"
            "Mode: off · Preset: balanced · No lid\n"
            "Keeping awake: no · with the lid closed: no\n"
            "Heat: unknown (the heat guard has no reading on this laptop)\n"
            "Problem: No power plan\n");
}

TEST(CliFormat, RepliesOfTheWrongShapeStillPrint) {
  // Another program writes the replies: members of the wrong type are left out, and
  // nothing throws.
  const std::vector<const char*> replies = {
      R"({"ok": true})",
      R"({"ok": true, "status": 5, "holds": {"a": 1}, "watching": [1, "x", null], "battery": [],
          "apps_using_cpu": [{"name": 3, "cpu_percent": "high"}], "mode": ["on"], "hours_left_closed": "9"})",
      R"({"ok": true, "settings": [5, {"key": 1, "allowed": "x"}], "list": "no", "config": 7, "suspects": [{}],
          "apps": [null], "agents": [[]], "watch": [true], "warnings": [1], "hold": "x", "released": "2",
          "watch_list": [1], "wakeAt": 5})",
  };
  for (const char* text : replies) {
    SCOPED_TRACE(text);
    const Json reply = parse(text);
    for (const char* command : {"status", "schema", "power", "energy", "panel", "config", "hold", "release", "watch",
                                "wake_at", "rule", "set", "made_up"}) {
      EXPECT_NO_THROW(format_reply(command, parse(text), reply, kNow)) << command;
    }
  }
  EXPECT_EQ(format_reply("status", Json::object(),
                         parse(R"({"ok": true, "status": 5, "holds": {"a": 1}, "watching": [1, "x", null]})"), kNow),
            "(no headline)\n");
  EXPECT_EQ(format_reply("release", Json::object(), parse(R"({"ok": true, "released": "2"})"), kNow), "Done.\n");
}

TEST(CliFormat, SettingsGroupsTheCatalogueByCategory) {
  Config config;
  config.ntfy_topic = "";
  const std::string text = format_reply("schema", Json::object(), schema_reply(config, "/data/config.json"), kNow);
  EXPECT_EQ(text.rfind("Settings (saved in /data/config.json)\n\nWhen to stay awake\n  mode = auto  (auto, always, off)\n"
                       "      auto (When Busy): awake only while an agent or watched app is working.",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\nSafety\n  battery_floor = 15  (0-80)\n"
                      "      Sleep when the battery reaches this percent (0 = never stop for battery).\n"
                      "      Can only be raised from commands; lowering it is the person's call in the Lidwarden menu.\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  ntfy_topic = \"\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  low_power = on  (on, off)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nLists\n  app_rules: Per-app override of the preset while the lid is closed.\n"
                      "      lidwarden rule <app> leave|slow|pause|default  (MCP: set_app_rule)\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("\nTo change: lidwarden set <key> <value>, MCP set_setting, or edit config.json "
                             "(read within about 10 seconds, and before any change made through Lidwarden; "
                             "docs/config.md describes every member).\n"))
      << text;
  // Each category heading once, in the catalogue's order of first appearance.
  std::vector<std::size_t> at;
  for (const char* heading : {"\nWhen to stay awake\n", "\nWhile the lid is closed\n", "\nSafety\n", "\nWhile asleep\n",
                              "\nNotifications\n"}) {
    at.push_back(text.find(heading));
    EXPECT_EQ(text.find(heading, at.back() + 1), std::string::npos) << heading;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
}

TEST(CliFormat, PowerNamesWhatToChange) {
  const Json reply = parse(R"j({"ok": true, "system_watts": 9.4, "measured": true, "source": "battery discharge",
    "lid_closed": true, "keeping_awake": true, "learned_open_watts": 6.1, "learned_closed_watts": null,
    "suspects": [
      {"id": "apps", "active": true, "title": "Busy apps: chrome 37% cpu (slow)", "setting": "preset",
       "value": "balanced", "suggested_value": "max_battery", "per_app": "lidwarden rule <app> pause"},
      {"id": "low_power", "active": false, "title": "Power saver turns on with the lid closed",
       "setting": "low_power", "value": true, "suggested_value": "on"}]})j");
  EXPECT_EQ(format_reply("power", Json::object(), reply, kNow),
            "Power draw: 9.4 W (battery discharge)\n"
            "Lid: closed · Keeping awake: yes\n"
            "Learned draw: lid open 6.1 W, lid closed not learned yet\n"
            "With the lid shut:\n"
            "  ! Busy apps: chrome 37% cpu (slow)\n"
            "      preset is balanced; try: lidwarden set preset max_battery\n"
            "      or for one app: lidwarden rule <app> pause\n"
            "  - Power saver turns on with the lid closed\n"
            "      low_power is on\n");
  const Json charging = parse(R"j({"ok": true, "system_watts": null, "source":
    "unknown on the charger (the battery reports power only while discharging)", "suspects": []})j");
  EXPECT_EQ(format_reply("power", Json::object(), charging, kNow).substr(0, 35), "Power draw: unknown on the charger ");
}

TEST(CliFormat, EnergyAndPanel) {
  EXPECT_EQ(format_reply("energy", Json::object(), parse(R"({"ok": true, "apps": []})"), kNow),
            "No app is using the processor noticeably.\n");
  EXPECT_EQ(format_reply("energy", Json::object(),
                         parse(R"({"ok": true, "apps": [{"name": "spotify", "cpu_percent": 3.5, "while_closed": "leave"}]})"),
                         kNow),
            "Apps using the processor (and what happens to them with the lid closed):\n"
            "  spotify  3.5% CPU  leave\n");
  const Json panel = parse(R"j({"ok": true, "keeps": true, "holding": true, "headline": "Keeps working",
    "detail": "Claude Code is working", "battery": "80% · ≈3 h 05 min left with the lid closed",
    "modeLine": "When Busy: awake while an agent works", "batteryLine": null, "numbers": null, "lidClosed": false,
    "mode": "on", "alwaysUntil": "18:00", "preset": "balanced", "snoozed": false, "holds": ["Long build"],
    "agents": [{"id": "claude", "name": "Claude Code", "working": true, "keeps": true, "instances": 2,
                "state": "working"}],
    "watch": [{"id": "ffmpeg", "name": "ffmpeg", "on": true}, {"id": "chrome", "name": "Chrome", "on": false}],
    "warnings": ["The safety watchdog isn't installed"], "host": "this laptop", "checkIn": 15, "wakeAt": null})j");
  EXPECT_EQ(format_reply("panel", Json::object(), panel, kNow),
            "Keeps working\n"
            "Claude Code is working\n"
            "Battery: 80% · ≈3 h 05 min left with the lid closed\n"
            "When Busy: awake while an agent works\n"
            "Mode: always until 18:00 · Preset: balanced · Lid: open\n"
            "Check-ins every 15 min\n"
            "Holds: Long build\n"
            "Agents:\n"
            "  Claude Code [claude]: working, reports working, 2 running\n"
            "Watch:\n"
            "  [x] ffmpeg\n"
            "  [ ] Chrome\n"
            "Warning: The safety watchdog isn't installed\n"
            "Computer: this laptop\n");
}

TEST(CliFormat, ChangesSayWhatHappenedAndWhereThingsStand) {
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Without the catalogue read back, what was typed is not repeated as if stored.
      {"set", R"({"key":"quiet_minutes","value":"10"})", R"({"ok":true,"status":"Ready · Nothing to do"})",
       "quiet_minutes changed (lidwarden settings shows its value).\nNow: Ready · Nothing to do\n"},
      {"mode", R"({"mode":"always"})", R"({"ok":true,"status":"Keeps working · Always on"})",
       "Mode set to always.\nNow: Keeps working · Always on\n"},
      {"preset", R"({"preset":"speed"})", R"({"ok":true})", "Preset set to full_speed.\n"},
      {"rule", R"({"app":"Chrome.exe","rule":"PAUSE"})", R"({"app":"chrome","ok":true})",
       "With the lid closed, chrome: pause.\n"},
      {"rule", R"({"app":"chrome","rule":"default"})", R"({"app":"chrome","ok":true})",
       "chrome follows the preset again.\n"},
      {"watch", R"({"app":"ffmpeg"})", R"({"ok":true,"watch_list":["Blender","ffmpeg"]})",
       "Watching: Blender, ffmpeg\n"},
      {"watch", R"({"app":"ffmpeg","remove":true})", R"({"ok":true,"watch_list":[]})", "Watching no apps.\n"},
      {"agent", R"({"executable":"mybot","name":"My Bot"})", R"({"ok":true})", "Added the agent My Bot (mybot).\n"},
      {"agent", R"({"executable":"","name":"My Bot","remove":true})", R"({"ok":true})", "Removed the agent My Bot.\n"},
      {"track", R"({"agent":"codex","keeps":false})", R"({"ok":true})",
       "codex is tracked only; it no longer keeps the laptop awake.\n"},
      {"track", R"({"agent":"codex"})", R"({"ok":true})", "Switched whether codex keeps the laptop awake.\n"},
      {"hold", R"({"minutes":30})",
       R"({"hold":{"created":1750000000,"id":"0000beef","pid":null,"pid_start":null,"reason":"Asked to stay awake","until":1750001800},"ok":true,"status":"Keeps working · Asked to stay awake"})",
       "Holding: 0000beef  Asked to stay awake · until " + clock_time_text(1750001800) +
           " (in 30 min)\nNow: Keeps working · Asked to stay awake\n"},
      {"wake", "{}", R"({"ok":true,"skipped":"already awake"})", "Nothing to do: already awake.\n"},
      {"release", R"({"all":true})", R"({"ok":true,"released":2})", "Ended 2 holds.\n"},
      {"release_own", R"({"pid":4242})", R"({"ok":true,"released":1})", "Ended 1 hold.\n"},
      {"release", R"({"all":true})", R"({"ok":true,"released":3})", "Ended 3 holds.\n"},
      {"wake_at", R"({"time":"7:05"})", R"({"ok":true,"wakeAt":"07:05"})", "Wakes at 07:05.\n"},
      {"wake_at", R"({"time":"off"})", R"({"ok":true,"wakeAt":null})", "No wake scheduled.\n"},
      {"sleep_now", "{}", R"({"ok":true})", "Letting the laptop sleep.\n"},
      {"override_floor", R"({"on":false})", R"({"below_floor_allowed":false,"ok":true})",
       "Lidwarden stops at the battery limit again.\n"},
      {"quit", "{}", R"({"ok":true})", "Lidwarden is quitting.\n"},
      {"config", "{}", R"({"config":{"mode":"auto"},"ok":true,"path":"/d/config.json"})",
       "Config file: /d/config.json\n{\n  \"mode\": \"auto\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(format_reply(c.command, parse(c.args), parse(c.reply), kNow), c.expected);
  }
  Config stored;
  stored.battery_floor = 80;
  const Json settings = schema_reply(stored, "/data/config.json");
  EXPECT_EQ(format_reply("set", parse(R"({"key":"battery_floor","value":"95"})"),
                         parse(R"({"ok":true,"status":"Ready · Nothing to do"})"), kNow, &settings),
            "battery_floor set to 80, not 95: the most it allows is 80.\nNow: Ready · Nothing to do\n");
}

}  // namespace
}  // namespace lw::cli
