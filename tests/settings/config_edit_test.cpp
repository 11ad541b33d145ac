#include "settings/config_edit.h"

#include <gtest/gtest.h>

namespace lw {
namespace {

Config in_force() {
  Config c;
  c.mode = Mode::kOff;
  c.quiet_minutes = 20;
  c.heat_guard = false;
  c.ntfy_topic = "mine";
  c.always_until = 1'700'000'000;
  return c;
}

TEST(ConfigEdit, AValueThatCannotBeTakenKeepsTheValueInForceAndEveryValueNotTakenIsNamed) {
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    V not_taken;
    Config expected;
  } cases[] = {
      {"{\n  \"quietMinutes\": \"ten\",\n  \"preset\": \"speed\"\n}", V{"quietMinutes \"ten\" needs a number (kept 20)"},
       [] { Config c; c.quiet_minutes = 20; c.preset = Preset::kSpeed; return c; }()},
      {"{\"mode\": \"off\", \"heatGuard\": \"yes\"}", V{"heatGuard \"yes\" needs true or false (kept false)"},
       [] { Config c; c.mode = Mode::kOff; c.heat_guard = false; return c; }()},
      // The phone-alert topic works like a password: never shown.
      {"{\"mode\": null, \"ntfyTopic\": 7, \"alwaysUntil\": \"soon\"}",
       V{"mode null needs text in quotes (kept off)", "ntfyTopic needs text in quotes (kept the topic in force)",
         "alwaysUntil \"soon\" needs a number or null (kept 1700000000)"},
       [] { Config c; c.mode = Mode::kOff; c.ntfy_topic = "mine"; c.always_until = 1'700'000'000; return c; }()},
      {"{\"wakeAt\": \"7:00\", \"onlyOnPower\": 1, \"ntfyTopic\": \"has blank\"}",
       V{"wakeAt \"7:00\" needs a number or null (kept null)", "onlyOnPower 1 needs true or false (kept false)",
         "ntfyTopic is not a topic name: at most 64 letters, digits, \"-\" or \"_\" (kept the topic in force)"},
       [] { Config c; c.ntfy_topic = "mine"; return c; }()},
      // Given twice, the later one is read, and named.
      {"{\"quietMinutes\": 7,\n\"quietMinutes\": \"x\"}", V{"quietMinutes \"x\" needs a number (kept 20)"},
       [] { Config c; c.quiet_minutes = 20; return c; }()},
      // Words that match nothing and lists that are no lists keep the value in force;
      // numbers out of range are held to it; null stays null where null is allowed.
      {"{\"preset\": \"turbo\", \"quietMinutes\": 500, \"mode\": \"sometimes\", \"alwaysUntil\": null, "
       "\"trackOnly\": [1, \"codex\"], \"watchedApps\": \"spotify\", \"checkInMinutes\": 45, \"batteryFloor\": -5, "
       "\"colour\": \"red\"}",
       V{"preset \"turbo\" is not a preset: longest, balanced or speed (kept balanced)",
         "quietMinutes 500 is more than 240 (240 used)", "mode \"sometimes\" is not a mode: off, auto or on (kept off)",
         "trackOnly element 1 (1) is not an agent id in quotes (dropped)",
         "watchedApps \"spotify\" needs a list in [ ] (kept [])", "checkInMinutes 45 is not 0, 15, 30 or 60 (kept 0)",
         "batteryFloor -5 is less than 0 (0 used)", "\"colour\" is not a setting (left out at the next save)"},
       [] { Config c; c.mode = Mode::kOff; c.quiet_minutes = 240; c.battery_floor = 0; c.track_only = {"codex"}; return c; }()},
      // List elements: each one dropped or changed is named by its place.
      {R"({"watchedApps": [{"id": "C:\\x\\Spotify.EXE", "note": 1}, {"id": ""}, 3],
           "appRules": {"Chrome.exe": " SLOW ", "slack": "sleep", "zoom": 2},
           "customAgents": [{"name": "bot", "executables": ["Bot.exe", 5], "idleCpu": -1}, {"name": "x"}]})",
       V{"watchedApps element 1: \"note\" is not one of its members (left out at the next save)",
         "watchedApps element 2 ({\"id\":\"\"}) has no id, the app's program name (dropped)",
         "watchedApps element 3 (3) has no id, the app's program name (dropped)",
         "appRules \"slack\": \"sleep\" is not leave, slow or pause (dropped)",
         "appRules \"zoom\": 2 is not leave, slow or pause (dropped)",
         "customAgents element 1: executable 5 is not a program name (dropped)",
         "customAgents element 1: idleCpu -1 needs a number of at least 0 or null (null used)",
         "customAgents element 2 (\"x\") has no executables, the list of its program names (dropped)"},
       [] {
         Config c;
         c.watched_apps = {{"spotify", "spotify"}};
         c.app_rules["chrome"] = AppRule::kSlow;
         c.custom_agents = {{"bot", {"bot"}, std::nullopt}};
         return c;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const EditedConfig edit = read_edited_config(c.text, in_force());
    ASSERT_TRUE(edit.config);
    EXPECT_FALSE(edit.problem);
    EXPECT_EQ(*edit.config, c.expected);
    EXPECT_EQ(edit.not_taken, c.not_taken);
  }
}

TEST(ConfigEdit, TheNotificationNamesAFewAndCountsTheRest) {
  EXPECT_EQ(not_taken_text({"a", "b"}), "config.json: a; b.");
  EXPECT_EQ(not_taken_text({"1", "2", "3", "4", "5", "6", "7"}),
            "config.json: 1; 2; 3; 4; 5; and 2 more (lidwarden config lists them all).");
}

TEST(ConfigEdit, UnreadableTextGivesNoSettingsAndSaysWhy) {
  const std::string unclosed(200, '[');
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {"{\"mode\": \"on\",}", "line 1, column 15: extra comma before }"},
      {"\n  [\"mode\"]", "line 2, column 3: the file must hold one object in { }"},
      {unclosed.c_str(), "line 1, column 201: the file ends too early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const EditedConfig edit = read_edited_config(c.text, in_force());
    EXPECT_FALSE(edit.config);
    ASSERT_TRUE(edit.problem);
    EXPECT_EQ(located_text(*edit.problem), c.problem);
  }
  // Nesting deeper than the reader takes is valid JSON: named without a place.
  const std::string deep = "{\"a\": " + std::string(200, '[') + std::string(200, ']') + "}";
  const EditedConfig edit = read_edited_config(deep, in_force());
  EXPECT_FALSE(edit.config);
  ASSERT_TRUE(edit.problem);
  EXPECT_EQ(located_text(*edit.problem), "the settings nest too deeply");
}

TEST(ConfigEdit, DifferingKeysComeInFileOrder) {
  Config a;
  Config b;
  EXPECT_TRUE(differing_keys(a, b).empty());
  b.wake_for_minutes = 60;
  b.mode = Mode::kOn;
  b.app_rules["chrome"] = AppRule::kSlow;
  EXPECT_EQ(differing_keys(a, b), (std::vector<std::string>{"mode", "appRules", "wakeForMinutes"}));
}

}  // namespace
}  // namespace lw
