#include "settings/store.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/json_file.h"
#include "settings/files.h"
#include "settings/safety.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

// Writes each call into one string, so a single comparison checks which follow-ups ran, how often
// and in what order.
class Recorder : public ConfigFollowUps {
 public:
  void set_start_at_login(bool on) override { log += on ? "login-on;" : "login-off;"; }
  bool awake_with_lid_closed() override { return awake_closed; }
  void reapply_lid_measures() override { log += "measures;"; }
  void evaluate() override { log += "evaluate;"; }
  bool awake_closed = false;
  std::string log;
};

class Store : public ::testing::Test {
 protected:
  std::optional<std::string> file(const char* name) { return read_file(dir / name); }
  void edit(const std::string& text) {
    // File times can be coarse: make sure the edit carries a new one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(write_atomic(dir / "config.json", text));
    // bump grows with each edit, so the times lie one second ahead, then two, and so on. Two edits
    // in one test thus never share a time, nor does an edit share one with a save made just before
    // it.
    std::filesystem::last_write_time(dir / "config.json",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++bump));
  }
  test::TempDir dir;
  // Has to be the same object in all calls of a test: it carries what the last load, reload or
  // save learned about the file.
  ConfigStamp stamp;
  std::vector<Toast> toasts;
  Recorder follow_ups;
  int bump = 0;
};

TEST_F(Store, FirstStartWritesDefaultsAndSafety) {
  const Config c = load_config_at_start(dir.path(), 1700000000, stamp, toasts);
  EXPECT_EQ(c, Config{});
  EXPECT_EQ(file("config.json"), config_text(Config{}));
  EXPECT_EQ(file("safety.json"), safety_text(Safety{true, 15, false}));
  EXPECT_TRUE(stamp.mtime.has_value());
  EXPECT_TRUE(toasts.empty());
}

TEST_F(Store, AnUnreadableFileIsSetAsideWithTheSameBytes) {
  // The first text is valid JSON but not an object, which counts as unreadable too.
  for (const char* broken : {"[1, 2, 3]", "{", "\xff\xfe not json"}) {
    SCOPED_TRACE(broken);
    toasts.clear();
    ASSERT_FALSE(write_atomic(dir / "config.json", broken));
    const Config c = load_config_at_start(dir.path(), 1700000123, stamp, toasts);
    EXPECT_EQ(c, Config{});
    // The name carries the time passed to the load. It is the same in each pass, so the later
    // copies replace the earlier one.
    EXPECT_EQ(file("config.broken-1700000123.json"), broken);
    EXPECT_EQ(file("config.json"), config_text(Config{}));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], (Toast{"Settings file couldn't be read",
                                "Lidwarden is using its defaults. Your file was saved as config.broken-1700000123.json"}));
  }
}

TEST_F(Store, AReadableFileIsKeptAsWrittenAndNoTimeIsRecorded) {
  const std::string mine = R"({"mode":"busy","batteryFloor":25})";
  ASSERT_FALSE(write_atomic(dir / "config.json", mine));
  const Config c = load_config_at_start(dir.path(), 1700000000, stamp, toasts);
  EXPECT_EQ(c.battery_floor, 25u);
  EXPECT_EQ(file("config.json"), mine);
  // With no time recorded, the next reload check can't skip the file.
  EXPECT_FALSE(stamp.mtime.has_value());
  // The first reload check reads it once more and finds it equal.
  Config live = c;
  EXPECT_FALSE(reload_config(dir.path(), live, stamp, toasts));
  EXPECT_EQ(live, c);
  EXPECT_TRUE(stamp.mtime.has_value());
}

// kBalanced is already the value in the default Config, so the change function runs but leaves an
// equal Config.
TEST_F(Store, AnEqualChangeWritesNothingAndRunsNothing) {
  Config live = load_config_at_start(dir.path(), 1, stamp, toasts);
  // With the file gone, even a save of identical text would show.
  std::filesystem::remove(dir / "config.json");
  EXPECT_FALSE(update_config(dir.path(), live, stamp, [](Config& c) { c.preset = Preset::kBalanced; }, follow_ups));
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
  EXPECT_EQ(follow_ups.log, "");
}

TEST_F(Store, AChangeIsSavedAndFollowedUpInOrder) {
  Config live = load_config_at_start(dir.path(), 1, stamp, toasts);
  // Sets up a timed "always" directly in memory: mode on, an end time and the mode to return to.
  // Choosing another mode must clear both extra members, or the old end time would still be
  // pending.
  live.mode = Mode::kOn;
  live.always_until = 1700003600;
  live.mode_before_always = Mode::kAuto;
  follow_ups.awake_closed = true;
  EXPECT_TRUE(update_config(dir.path(), live, stamp, [](Config& c) {
    c.mode = Mode::kOff;
    c.battery_floor = 10;
    c.open_at_login = true;
    c.preset = Preset::kSpeed;
  }, follow_ups));
  // evaluate comes last, after the login setting and the lid measures have been brought up to
  // date.
  EXPECT_EQ(follow_ups.log, "login-on;measures;evaluate;");
  EXPECT_FALSE(live.always_until.has_value());
  EXPECT_FALSE(live.mode_before_always.has_value());
  // Compared with live after the call, so the cleared members must have reached the file as well.
  EXPECT_EQ(file("config.json"), config_text(live));
  EXPECT_EQ(file("safety.json"), safety_text(Safety{true, 10, false}));  // the menu may loosen
  // Our own write is not taken for an edit.
  EXPECT_FALSE(reload_config(dir.path(), live, stamp, toasts));
}

// Two things are needed before the measures are applied again: being awake with the lid closed,
// and a change to a setting they depend on. The first half lacks the former, the second half
// changes only quiet_minutes. evaluate runs both times.
TEST_F(Store, LidMeasuresAreReappliedOnlyWhileAwakeWithTheLidClosed) {
  Config live = load_config_at_start(dir.path(), 1, stamp, toasts);
  update_config(dir.path(), live, stamp, [](Config& c) { c.low_power_while_closed = false; }, follow_ups);
  EXPECT_EQ(follow_ups.log, "evaluate;");
  follow_ups.awake_closed = true;
  follow_ups.log.clear();
  update_config(dir.path(), live, stamp, [](Config& c) { c.quiet_minutes = 9; }, follow_ups);
  EXPECT_EQ(follow_ups.log, "evaluate;");
}

TEST_F(Store, HandEditsAreReloadedAndLooseningsTurnedBack) {
  Config live = load_config_at_start(dir.path(), 1, stamp, toasts);

  edit(R"({"batteryFloor":30,"preset":"speed"})");  // tightening: accepted
  EXPECT_TRUE(reload_config(dir.path(), live, stamp, toasts));
  EXPECT_EQ(live.battery_floor, 30u);
  EXPECT_EQ(file("safety.json"), safety_text(Safety{true, 30, false}));
  EXPECT_TRUE(toasts.empty());

  edit(R"({"batteryFloor":30,"preset":"speed","heatGuard":false})");  // loosening: turned back
  // False although the file was read: once the heat guard is turned back, the result equals the
  // live settings (floor 30, speed).
  EXPECT_FALSE(reload_config(dir.path(), live, stamp, toasts));
  EXPECT_TRUE(live.heat_guard);
  // The rewrite puts the full settings in place of the edit, so the file no longer shows the
  // refused value.
  EXPECT_EQ(file("config.json"), config_text(live));
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].body,
            "Safety settings can only be loosened from the Lidwarden menu: the heat guard stays on.");
  // The rewrite is ours: the next check finds nothing new.
  toasts.clear();
  EXPECT_FALSE(reload_config(dir.path(), live, stamp, toasts));
  EXPECT_TRUE(toasts.empty());
}

TEST_F(Store, BrokenEditsAreToldOnceAndSetAsideByTheNextChange) {
  Config live = load_config_at_start(dir.path(), 1, stamp, toasts);
  live.quiet_minutes = 12;
  const Config before = live;
  // The text is 18 characters long, so its end is reported at column 19.
  edit("{ \"quietMinutes\": ");
  EXPECT_FALSE(reload_config(dir.path(), live, stamp, toasts));
  EXPECT_EQ(live, before);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0], (Toast{"Settings file has an error",
                              "config.json, line 1, column 19: the file ends too early. "
                              "The earlier settings stay in force."}));
  // The time of the broken file is remembered, so the same mistake isn't announced at every check.
  EXPECT_FALSE(reload_config(dir.path(), live, stamp, toasts));  // not read again
  EXPECT_EQ(toasts.size(), 1u);
  // This save would overwrite the half-finished edit, so the text has to be copied away first.
  update_config(dir.path(), live, stamp, [](Config& c) { c.notify_done = false; }, follow_ups);
  EXPECT_EQ(file("config.json"), config_text(live));
  // The person's text survives our save, once, beside it.
  const auto copies = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      // rfind with position 0 tests only the start of the name, so this means "begins with".
      if (name.rfind("config.broken-", 0) == 0) names.push_back(name);
    }
    return names;
  };
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_EQ(file(copies()[0].c_str()), "{ \"quietMinutes\": ");
  update_config(dir.path(), live, stamp, [](Config& c) { c.notify_done = true; }, follow_ups);
  EXPECT_EQ(copies().size(), 1u);  // set aside once, not at every later save
}

// Reading a good file must also drop the memory of the broken one; otherwise the next save would
// set aside a file that is in order.
TEST_F(Store, AGoodEditAfterABrokenOneLeavesNothingToSetAside) {
  Config live = load_config_at_start(dir.path(), 1, stamp, toasts);
  edit("{ \"quietMinutes\": 7,");
  EXPECT_FALSE(reload_config(dir.path(), live, stamp, toasts));
  edit("{ \"quietMinutes\": 7 }");
  reload_config(dir.path(), live, stamp, toasts);
  EXPECT_EQ(live.quiet_minutes, 7u);
  update_config(dir.path(), live, stamp, [](Config& c) { c.notify_done = false; }, follow_ups);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string().rfind("config.broken-", 0), 0u) << entry.path();
  }
}

TEST_F(Store, SeveralWronglyTypedMembersAreToldInOneNotification) {
  Config live = load_config_at_start(dir.path(), 1, stamp, toasts);
  edit("{\n  \"batteryFloor\": \"30\",\n  \"heatGuard\": 0,\n  \"sleepWhenDone\": \"no\"\n}");
  EXPECT_FALSE(reload_config(dir.path(), live, stamp, toasts));
  EXPECT_EQ(live, Config{});
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].body,
            "config.json: batteryFloor \"30\" needs a number (kept 15); heatGuard 0 needs true or false (kept true); "
            "sleepWhenDone \"no\" needs true or false (kept true).");
}

TEST_F(Store, AtStartTheValuesNotTakenAreToldAndTheFileIsLeftAsWritten) {
  const std::string text = R"({"preset": "turbo", "quietMinutes": 0})";
  ASSERT_FALSE(write_atomic(dir / "config.json", text));
  Config expected;
  expected.quiet_minutes = 1;
  EXPECT_EQ(load_config_at_start(dir.path(), 1, stamp, toasts), expected);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].body,
            "config.json: preset \"turbo\" is not a preset: longest, balanced or speed (balanced used); "
            "quietMinutes 0 is less than 1 (1 used).");
  EXPECT_EQ(file("config.json"), text);
}

// Unlike a start without a file, a reload without one leaves the settings in memory in force.
TEST_F(Store, AMissingFileOnReloadChangesNothing) {
  Config live = load_config_at_start(dir.path(), 1, stamp, toasts);
  std::filesystem::remove(dir / "config.json");
  EXPECT_FALSE(reload_config(dir.path(), live, stamp, toasts));
  EXPECT_EQ(live, Config{});
}

}  // namespace
}  // namespace lw
