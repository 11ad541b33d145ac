#include "ai/catalogue.h"

#include <gtest/gtest.h>

#include "common/paths.h"

namespace lw {
namespace {

TEST(Catalogue, SchemaReplyWithDefaults) {
  const std::filesystem::path file = std::filesystem::path("/data") / "config.json";
  const Json reply = schema_reply(Config{}, file);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["config_file"], path_to_utf8(file));
  EXPECT_EQ(reply["how_to_change"],
            "lidwarden set <key> <value>, MCP set_setting, or edit config.json (read within about 10 seconds, and "
            "before any change made through Lidwarden; docs/config.md describes every member).");
  const Json& settings = reply["settings"];
  ASSERT_EQ(settings.size(), 12u);
  std::string keys;
  for (const auto& s : settings) keys += s["key"].get<std::string>() + " ";
  EXPECT_EQ(keys,
            "mode preset low_power battery_floor heat_guard only_on_power quiet_minutes sleep_when_done claude_app "
            "check_in_minutes notify_done ntfy_topic ");
  EXPECT_EQ(to_reply_text(settings[0]),
            R"j({"allowed":["auto","always","off"],"category":"When to stay awake","description":"auto (When Busy): )j"
            R"j(awake only while an agent or watched app is working. always: until turned off. off: normal sleep )j"
            R"j((explicit holds still work).","key":"mode","type":"enum","value":"auto"})j");
  EXPECT_EQ(to_reply_text(settings[3]),
            R"j({"allowed":["0-80"],"category":"Safety","description":"Sleep when the battery reaches this percent )j"
            R"j((0 = never stop for battery).","key":"battery_floor","note":"Can only be raised from commands; )j"
            R"j(lowering it is the person's call in the Lidwarden menu.","type":"int","value":15})j");
  EXPECT_EQ(to_reply_text(settings[11]),
            R"j({"category":"Notifications","description":"ntfy.sh topic for phone alerts when work goes idle; empty )j"
            R"j(turns them off.","key":"ntfy_topic","type":"string","value":""})j");
  EXPECT_EQ(settings[1]["value"], "balanced");
  EXPECT_EQ(settings[6]["value"], 5);
  EXPECT_EQ(settings[9]["value"], 0);
  EXPECT_EQ(settings[4]["note"], "Can only be turned on from commands.");
  EXPECT_FALSE(settings[5].contains("note"));
  EXPECT_EQ(to_reply_text(reply["list"]),
            R"j([{"how":"lidwarden rule <app> leave|slow|pause|default  (MCP: set_app_rule)","name":"app_rules",)j"
            R"j("what":"Per-app override of the preset while the lid is closed."},{"how":"lidwarden watch <app> )j"
            R"j([--remove]  (MCP: watch_app)","name":"watched_apps","what":"Apps or tools that keep the laptop )j"
            R"j(awake while busy."}])j");
}

TEST(Catalogue, CurrentValuesFollowTheSettings) {
  Config c;
  c.mode = Mode::kOn;
  c.preset = Preset::kLongest;
  c.ntfy_topic = "abc";
  c.check_in_minutes = 30;
  const Json settings = schema_reply(c, "config.json")["settings"];
  EXPECT_EQ(settings[0]["value"], "always");
  EXPECT_EQ(settings[1]["value"], "max_battery");
  EXPECT_EQ(settings[9]["value"], 30);
  EXPECT_EQ(settings[11]["value"], "abc");
}

}  // namespace
}  // namespace lw
