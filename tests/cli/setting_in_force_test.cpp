// What `set` reports: the value the catalogue shows in force, and why it differs from
// the one asked for.
#include <gtest/gtest.h>

#include <functional>

#include "ai/catalogue.h"
#include "cli/setting_in_force.h"

namespace lw::cli {
namespace {

TEST(CliSettingInForce, SaysTheStoredValueAndWhyItDiffers) {
  struct Case {
    const char* key;
    Json typed;
    std::function<void(Config&)> stored;
    const char* sentence;
  };
  const std::vector<Case> cases = {
      {"quiet_minutes", "10", [](Config& c) { c.quiet_minutes = 10; }, "quiet_minutes set to 10."},
      {"quiet_minutes", "500", [](Config& c) { c.quiet_minutes = 240; },
       "quiet_minutes set to 240, not 500: the most it allows is 240."},
      {"quiet-minutes", "0", [](Config& c) { c.quiet_minutes = 1; },
       "quiet_minutes set to 1, not 0: the least it allows is 1."},
      {"quiet_minutes", "7.9", [](Config& c) { c.quiet_minutes = 7; },
       "quiet_minutes set to 7, not 7.9: it takes whole numbers."},
      {"battery_floor", "95", [](Config& c) { c.battery_floor = 80; },
       "battery_floor set to 80, not 95: the most it allows is 80."},
      {"battery_floor", 20, [](Config& c) { c.battery_floor = 20; }, "battery_floor set to 20."},
      // Changed again before the catalogue was read: what is in force counts.
      {"quiet_minutes", "10", [](Config& c) { c.quiet_minutes = 12; }, "quiet_minutes set to 12, not 10."},
      {"low_power", "YES", [](Config& c) { c.low_power_while_closed = true; }, "low_power set to on."},
      {"low_power", false, [](Config& c) { c.low_power_while_closed = false; }, "low_power set to off."},
      {"mode", "on", [](Config& c) { c.mode = Mode::kOn; }, "mode set to always."},
      {"preset", "longest", [](Config& c) { c.preset = Preset::kLongest; }, "preset set to max_battery."},
      {"ntfy_topic", "", [](Config& c) { c.ntfy_topic.clear(); }, "ntfy_topic set to \"\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.typed.dump());
    Config config;
    c.stored(config);
    const auto in_force = setting_in_force({{"key", c.key}, {"value", c.typed}}, schema_reply(config, "config.json"));
    ASSERT_TRUE(in_force);
    EXPECT_EQ(in_force->sentence, c.sentence);
  }
}

TEST(CliSettingInForce, NothingWithoutTheKeyInTheCatalogue) {
  const Json schema = schema_reply(Config{}, "config.json");
  EXPECT_FALSE(setting_in_force({{"key", "Quiet_Minutes"}, {"value", "5"}}, schema));
  EXPECT_FALSE(setting_in_force({{"key", "quiet_minutes"}, {"value", "5"}}, Json::object()));
  EXPECT_FALSE(setting_in_force({{"value", "5"}}, schema));
  const auto in_force = setting_in_force({{"key", "quiet_minutes"}, {"value", "5"}}, schema);
  ASSERT_TRUE(in_force);
  EXPECT_EQ(in_force->key, "quiet_minutes");
  EXPECT_EQ(in_force->value, 5);
  EXPECT_EQ(setting_changed_text({{"key", "quiet-minutes"}, {"value", "5"}}),
            "quiet_minutes changed (lidwarden settings shows its value).");
}

}  // namespace
}  // namespace lw::cli
