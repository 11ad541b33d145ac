/*
 * Tests the three safety values at two levels: the strict text form shared by read_safety and
 * safety_text, and check_safety, which weighs a Config against the safety.json in a folder. The
 * fixture stores a record, hands check_safety a Config and then looks in three places: the
 * returned outcome, the Config changed in place, and the file. A looser Config value is turned
 * back and the file stays as it was; a stricter one passes and is recorded. Without a usable
 * record there is nothing to compare with, so the Config becomes the record.
 */
#include "settings/safety.h"

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "settings/files.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

// Reading is all or nothing: a missing, mistyped or repeated member, or text after the end, gives
// nullopt instead of a partly filled Safety. An unknown member is tolerated, and an array is read
// by position in the order heat_guard, battery_floor, only_on_power. The number must be whole and
// fit 32 unsigned bits: 4294967296 is one too many.
TEST(SafetyFile, StrictReading) {
  const struct { const char* text; std::optional<Safety> read; } cases[] = {
      {R"({"heat_guard":true,"battery_floor":20,"only_on_power":false})", Safety{true, 20, false}},
      {R"({"only_on_power":true,"battery_floor":0,"heat_guard":false,"extra":1})", Safety{false, 0, true}},
      {R"([false, 30, true])", Safety{false, 30, true}},
      {R"({"heat_guard":true,"battery_floor":20})", std::nullopt},
      {R"({"heat_guard":"yes","battery_floor":20,"only_on_power":false})", std::nullopt},
      {R"({"heat_guard":true,"battery_floor":20.5,"only_on_power":false})", std::nullopt},
      {R"({"heat_guard":true,"battery_floor":-1,"only_on_power":false})", std::nullopt},
      {R"({"heat_guard":true,"battery_floor":4294967296,"only_on_power":false})", std::nullopt},
      {R"({"heat_guard":true,"battery_floor":20,"only_on_power":false,"heat_guard":false})", std::nullopt},
      {R"({"heat_guard":true,"battery_floor":20,"only_on_power":false} x)", std::nullopt},
      {R"({"heat_guard":true,"battery_floor":20,"only_on_power":false}{})", std::nullopt},
      {R"([true, 20])", std::nullopt},
      {R"("text")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_safety(c.text), c.read);
  }
}

TEST(SafetyFile, WrittenInItsOrder) {
  EXPECT_EQ(safety_text(Safety{true, 15, false}),
            "{\n  \"heat_guard\": true,\n  \"battery_floor\": 15,\n  \"only_on_power\": false\n}");
}

class SafetyCheck : public ::testing::Test {
 protected:
  // A write that works gives a false result, hence ASSERT_FALSE. If it fails, the assertion leaves
  // only this helper, and the test goes on.
  void store(Safety s) { ASSERT_FALSE(write_atomic(dir / "safety.json", safety_text(s))); }
  // Gives nullopt both for a missing file and for one that read_safety refuses.
  std::optional<Safety> stored() {
    auto text = read_file(dir / "safety.json");
    return text ? read_safety(*text) : std::nullopt;
  }
  test::TempDir dir;
};

// Members are weighed one by one, and members left at their defaults count too: "all three" never
// sets only_on_power, yet its default false is looser than the stored true. In the last case the
// stored 95 counts as 80, so 50 is raised to 80 while the file keeps 95.
TEST_F(SafetyCheck, LoosenedValuesAreTurnedBackWithOneNotification) {
  const struct {
    const char* label;
    Safety stored;
    Config edit;
    Safety after;
    const char* body;
  } cases[] = {
      {"heat guard", {true, 15, false}, [] { Config c; c.heat_guard = false; return c; }(), {true, 15, false},
       "Safety settings can only be loosened from the Lidwarden menu: the heat guard stays on."},
      {"floor and power", {true, 20, true}, [] { Config c; c.battery_floor = 5; c.only_on_power = false; return c; }(),
       {true, 20, true},
       "Safety settings can only be loosened from the Lidwarden menu: the battery limit stays at 20% and it still "
       "only stays awake on power."},
      {"all three", {true, 30, true}, [] { Config c; c.heat_guard = false; c.battery_floor = 0; return c; }(),
       {true, 30, true},
       "Safety settings can only be loosened from the Lidwarden menu: the heat guard stays on and the battery limit "
       "stays at 30% and it still only stays awake on power."},
      {"floor above the cap counts as 80", {true, 95, false}, [] { Config c; c.battery_floor = 50; return c; }(),
       {true, 80, false},
       "Safety settings can only be loosened from the Lidwarden menu: the battery limit stays at 80%."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    store(c.stored);
    Config config = c.edit;
    const SafetyOutcome outcome = check_safety(dir.path(), config);
    EXPECT_TRUE(outcome.tightened);
    EXPECT_EQ(outcome.toast_title, "Settings file change ignored");
    EXPECT_EQ(outcome.toast_body, c.body);
    EXPECT_EQ(safety_of(config), c.after);
    EXPECT_EQ(stored(), c.stored);  // safety.json is not rewritten
  }
}

TEST_F(SafetyCheck, TighteningIsAcceptedAndRecorded) {
  store({true, 15, false});
  Config config;
  config.battery_floor = 30;
  config.only_on_power = true;
  EXPECT_FALSE(check_safety(dir.path(), config).tightened);
  EXPECT_EQ(config.battery_floor, 30u);
  EXPECT_EQ(stored(), (Safety{true, 30, true}));
}

TEST_F(SafetyCheck, AMissingOrBrokenRecordIsMadeFromTheSettings) {
  // The cast gives the braced list one element type; a bare nullptr beside string literals would
  // not compile.
  for (const char* content : {static_cast<const char*>(nullptr), "{\"heat_guard\":true}", "garbage"}) {
    SCOPED_TRACE(content ? content : "missing");
    // Each pass has to drop the record that check_safety made in the pass before; removing a file
    // that isn't there is no error.
    std::filesystem::remove(dir / "safety.json");
    if (content) {
      ASSERT_FALSE(write_atomic(dir / "safety.json", content));
    }
    Config config;
    config.heat_guard = false;
    config.battery_floor = 3;
    EXPECT_FALSE(check_safety(dir.path(), config).tightened);
    EXPECT_FALSE(config.heat_guard);  // the loosening made while stopped stands
    EXPECT_EQ(stored(), (Safety{false, 3, false}));
  }
}

}  // namespace
}  // namespace lw
