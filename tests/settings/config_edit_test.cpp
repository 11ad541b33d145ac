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

TEST(ConfigEdit, AWronglyTypedMemberKeepsTheValueInForce) {
  const struct {
    const char* text;
    const char* problem;  // "" for none
    std::size_t wrong_types;
    Config expected;
  } cases[] = {
      {"{\n  \"quietMinutes\": \"ten\",\n  \"preset\": \"speed\"\n}", "line 2, column 3: quietMinutes needs a number", 1,
       [] { Config c; c.quiet_minutes = 20; c.preset = Preset::kSpeed; return c; }()},
      {"{\"mode\": \"off\", \"heatGuard\": \"yes\"}", "line 1, column 17: heatGuard needs true or false", 1,
       [] { Config c; c.mode = Mode::kOff; c.heat_guard = false; return c; }()},
      {"{\"mode\": null, \"ntfyTopic\": 7, \"alwaysUntil\": \"soon\"}", "line 1, column 2: mode needs text in quotes", 3,
       [] { Config c; c.mode = Mode::kOff; c.ntfy_topic = "mine"; c.always_until = 1'700'000'000; return c; }()},
      // The first in the text is named, whatever the order of the settings.
      {"{\"wakeAt\": \"7:00\", \"onlyOnPower\": 1}", "line 1, column 2: wakeAt needs a number or null", 2, Config{}},
      // Given twice, the later one is read, and named.
      {"{\"quietMinutes\": 7,\n\"quietMinutes\": \"x\"}", "line 2, column 1: quietMinutes needs a number", 1,
       [] { Config c; c.quiet_minutes = 20; return c; }()},
      // Clamped numbers, words that match nothing, null where null is allowed and bad
      // list elements follow the tolerant rules without a word.
      {"{\"quietMinutes\": 500, \"mode\": \"sometimes\", \"alwaysUntil\": null, \"trackOnly\": [1, \"codex\"],"
       " \"watchedApps\": \"spotify\"}",
       "", 0, [] { Config c; c.quiet_minutes = 240; c.track_only = {"codex"}; return c; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const EditedConfig edit = read_edited_config(c.text, in_force());
    ASSERT_TRUE(edit.config);
    EXPECT_EQ(*edit.config, c.expected);
    EXPECT_EQ(edit.problem ? located_text(*edit.problem) : "", c.problem);
    EXPECT_EQ(edit.wrong_types, c.wrong_types);
  }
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
    EXPECT_EQ(edit.wrong_types, 0u);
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
