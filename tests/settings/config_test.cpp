#include "settings/config.h"

#include <gtest/gtest.h>

namespace lw {
namespace {

// The written value of one member after reading `input`.
std::string read_member(const std::string& input, const char* key) {
  const auto config = read_config(input);
  if (!config) return "<unreadable>";
  return config_to_json(*config)[key].dump();
}

TEST(ConfigRead, EveryMemberFollowsItsReadRule) {
  const struct { const char* input; const char* key; const char* written; } cases[] = {
      {R"({"mode":"When Busy"})", "mode", R"("auto")"},
      {R"({"mode":"  AUTO "})", "mode", R"("auto")"},
      {R"({"mode":"always-on"})", "mode", R"("on")"},
      {R"({"mode":"When-Busy"})", "mode", R"("auto")"},
      {R"({"mode":"Off"})", "mode", R"("off")"},
      {R"({"mode":"sometimes"})", "mode", R"("auto")"},
      {R"({"mode":1})", "mode", R"("auto")"},
      {R"({"preset":"Max-Battery"})", "preset", R"("longest")"},
      {R"({"preset":"full speed"})", "preset", R"("speed")"},
      {R"({"preset":"battery"})", "preset", R"("longest")"},
      {R"({"preset":"turbo"})", "preset", R"("balanced")"},
      {R"({"lowPowerWhileClosed":false})", "lowPowerWhileClosed", "false"},
      {R"({"lowPowerWhileClosed":0})", "lowPowerWhileClosed", "true"},
      {R"({"lowPowerWhileClosed":"false"})", "lowPowerWhileClosed", "true"},
      {R"({"quietMinutes":0})", "quietMinutes", "1"},
      {R"({"quietMinutes":-3})", "quietMinutes", "1"},
      {R"({"quietMinutes":500})", "quietMinutes", "240"},
      {R"({"quietMinutes":7.9})", "quietMinutes", "7"},
      {R"({"quietMinutes":"10"})", "quietMinutes", "5"},
      {R"({"quietMinutes":null})", "quietMinutes", "5"},
      {R"({"quietMinutes":1e400})", "quietMinutes", "240"},
      {R"({"quietMinutes":99999999999999999999999})", "quietMinutes", "240"},
      {R"({"batteryFloor":-5})", "batteryFloor", "0"},
      {R"({"batteryFloor":95})", "batteryFloor", "80"},
      {R"({"batteryFloor":4294967296})", "batteryFloor", "80"},
      {R"({"batteryFloor":-1e400})", "batteryFloor", "0"},
      {R"({"checkInMinutes":45})", "checkInMinutes", "0"},
      {R"({"checkInMinutes":100})", "checkInMinutes", "60"},
      {R"({"checkInMinutes":30})", "checkInMinutes", "30"},
      {R"({"checkInMinutes":15.5})", "checkInMinutes", "15"},
      {R"({"wakeForMinutes":1})", "wakeForMinutes", "5"},
      {R"({"wakeForMinutes":5000})", "wakeForMinutes", "1440"},
      {R"({"wakeForMinutes":-2})", "wakeForMinutes", "5"},
      {R"({"alwaysUntil":0})", "alwaysUntil", "null"},
      {R"({"alwaysUntil":-7})", "alwaysUntil", "null"},
      {R"({"alwaysUntil":1700000000.75})", "alwaysUntil", "1700000000"},
      {R"({"alwaysUntil":1e300})", "alwaysUntil", "18446744073709551615"},
      {R"({"alwaysUntil":"1700000000"})", "alwaysUntil", "null"},
      {R"({"wakeAt":1700000123})", "wakeAt", "1700000123"},
      {R"({"modeBeforeAlways":"always"})", "modeBeforeAlways", "null"},
      {R"({"modeBeforeAlways":"busy"})", "modeBeforeAlways", R"("auto")"},
      {R"({"modeBeforeAlways":"OFF"})", "modeBeforeAlways", R"("off")"},
      {R"({"ntfyTopic":"my topic"})", "ntfyTopic", R"("")"},
      {R"({"ntfyTopic":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})", "ntfyTopic", R"("")"},
      {R"({"ntfyTopic":"Lid_warden-42"})", "ntfyTopic", R"("Lid_warden-42")"},
      {R"({"ntfyTopic":"caf\u00e9"})", "ntfyTopic", R"("")"},
      {R"({"trackOnly":["codex",1,null,"Claude Code"]})", "trackOnly", R"(["codex","Claude Code"])"},
      {R"({"trackOnly":"codex"})", "trackOnly", "[]"},
      {R"({"watchedApps":[{"id":"C:\\Apps\\Spotify.EXE"},{"id":""},7]})", "watchedApps",
       R"([{"id":"spotify","name":"spotify"}])"},
      {R"({"watchedApps":[{"id":"/usr/bin/Blender","name":"Blender 4"},{"name":"x"},{"id":5}]})", "watchedApps",
       R"([{"id":"blender","name":"Blender 4"}])"},
      {R"({"appRules":{"Chrome.exe":" SLOW ","slack":"snooze","spotify":"pause","chrome":"leave"}})", "appRules",
       R"({"chrome":"leave","spotify":"pause"})"},
      {R"({"appRules":{"Spotify":"pause","Chrome.EXE":"slow"}})", "appRules", R"({"chrome":"slow","spotify":"pause"})"},
      {R"({"appRules":{"x":"Slow-"}})", "appRules", "{}"},
      {R"({"appRules":[]})", "appRules", "{}"},
      {R"({"customAgents":[{"name":"bot","executables":["Bot.exe"],"idleCpu":-1}]})", "customAgents",
       R"([{"name":"bot","executables":["bot"],"idleCpu":null}])"},
      {R"({"customAgents":[{"name":"b","executables":["b",3,"C:\\x\\","Tool.EXE"],"idleCpu":2}]})", "customAgents",
       R"([{"name":"b","executables":["b","tool"],"idleCpu":2.0}])"},
      {R"({"customAgents":[{"name":"","executables":["b"]},{"name":"c","executables":[]},{"name":"d"},"e"]})",
       "customAgents", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_member(c.input, c.key), c.written);
  }
}

TEST(ConfigRead, CustomAgentNamesKeepTheirFirst64Characters) {
  std::string name;
  for (int i = 0; i < 70; ++i) name += "\xc3\xa9";  // é, two bytes each
  const auto config = read_config(R"({"customAgents":[{"name":")" + name + R"(","executables":["x"]}]})");
  ASSERT_TRUE(config);
  ASSERT_EQ(config->custom_agents.size(), 1u);
  EXPECT_EQ(config->custom_agents[0].name, name.substr(0, 128));
}

TEST(ConfigRead, OnlyNonJsonOrNonObjectIsUnreadable) {
  for (const char* bad : {"[]", "{", "", "null", "\"text\"", "{\"mode\":\"on\"} x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_config(bad).has_value());
  }
  EXPECT_EQ(read_config("{}"), Config{});
  EXPECT_EQ(read_config(R"({"unknown":1,"mode":[]})"), Config{});
}

TEST(ConfigWrite, DefaultsAreWrittenInFileOrderByteForByte) {
  EXPECT_EQ(config_text(Config{}),
            "{\n"
            "  \"mode\": \"auto\",\n"
            "  \"preset\": \"balanced\",\n"
            "  \"lowPowerWhileClosed\": true,\n"
            "  \"sleepWhenDone\": true,\n"
            "  \"quietMinutes\": 5,\n"
            "  \"batteryFloor\": 15,\n"
            "  \"heatGuard\": true,\n"
            "  \"onlyOnPower\": false,\n"
            "  \"countClaudeApp\": true,\n"
            "  \"watchedApps\": [],\n"
            "  \"appRules\": {},\n"
            "  \"customAgents\": [],\n"
            "  \"notifyDone\": true,\n"
            "  \"ntfyTopic\": \"\",\n"
            "  \"trackOnly\": [],\n"
            "  \"openAtLogin\": false,\n"
            "  \"alwaysUntil\": null,\n"
            "  \"modeBeforeAlways\": null,\n"
            "  \"checkInMinutes\": 0,\n"
            "  \"wakeAt\": null,\n"
            "  \"wakeForMinutes\": 30\n"
            "}");
}

TEST(ConfigWrite, ListsAndOptionalsLayOutOneLevelDeeper) {
  Config c;
  c.mode = Mode::kOn;
  c.preset = Preset::kLongest;
  c.watched_apps = {{"spotify", "Spotify"}};
  c.app_rules = {{"spotify", AppRule::kPause}, {"chrome", AppRule::kSlow}};
  c.custom_agents = {{"bot", {"bot", "bot2"}, 1.0}};
  c.track_only = {"codex"};
  c.always_until = 1700000000;
  c.mode_before_always = Mode::kOff;
  const std::string text = config_text(c);
  EXPECT_NE(text.find("  \"mode\": \"on\",\n  \"preset\": \"longest\",\n"), std::string::npos);
  EXPECT_NE(text.find("  \"watchedApps\": [\n    {\n      \"id\": \"spotify\",\n      \"name\": \"Spotify\"\n    }\n  ],\n"),
            std::string::npos);
  EXPECT_NE(text.find("  \"appRules\": {\n    \"chrome\": \"slow\",\n    \"spotify\": \"pause\"\n  },\n"),
            std::string::npos);
  EXPECT_NE(text.find("      \"executables\": [\n        \"bot\",\n        \"bot2\"\n      ],\n      \"idleCpu\": 1.0\n"),
            std::string::npos);
  EXPECT_NE(text.find("  \"alwaysUntil\": 1700000000,\n  \"modeBeforeAlways\": \"off\",\n"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // What is written reads back to the same settings.
  EXPECT_EQ(read_config(text), c);
}

TEST(ConfigNames, CommandNamesAndFileWordsDiffer) {
  EXPECT_STREQ(command_name(Mode::kOn), "always");
  EXPECT_STREQ(file_word(Mode::kOn), "on");
  EXPECT_STREQ(command_name(Preset::kLongest), "max_battery");
  EXPECT_STREQ(command_name(Preset::kSpeed), "full_speed");
  EXPECT_EQ(parse_app_rule(" PAUSE\t"), AppRule::kPause);
  EXPECT_EQ(parse_app_rule("le-ave"), std::nullopt);
  EXPECT_EQ(parse_mode("\xe2\x80\x83" "busy"), Mode::kAuto);  // an em space is white space too
}

}  // namespace
}  // namespace lw
