#include "engine/battery.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

os::PowerStatus status(std::uint8_t percent, std::uint8_t ac = 0, std::uint8_t flag = 0) {
  return os::PowerStatus{ac, flag, percent};
}

os::BatteryState state(std::uint32_t full, std::uint32_t remaining, std::int32_t rate, bool charging = false,
                       bool present = true) {
  return os::BatteryState{present, charging, full, remaining, rate};
}

BatteryReading discharging(double watts, std::uint32_t percent = 80) {
  BatteryReading r;
  r.percent = percent;
  r.watts = watts;
  r.capacity_known = true;
  r.capacity_wh = 52;
  return r;
}

TEST(BatteryReadingFromSystem, FollowsTheStatusAndStateRules) {
  // No system battery, the battery state saying none, or no way to know the percent.
  EXPECT_FALSE(battery_from(std::nullopt, state(52000, 41600, -6500)));
  EXPECT_FALSE(battery_from(status(80, 0, 128), state(52000, 41600, -6500)));
  EXPECT_FALSE(battery_from(status(80, 0, 128 | 8), std::nullopt));
  EXPECT_FALSE(battery_from(status(80), state(52000, 41600, -6500, false, false)));
  EXPECT_FALSE(battery_from(status(255), std::nullopt));
  EXPECT_FALSE(battery_from(status(255), state(0, 41600, -6500)));

  const auto r = battery_from(status(80, 0, 1), state(52000, 41600, -6500));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->percent, 80u);
  EXPECT_TRUE(r->capacity_known);
  EXPECT_DOUBLE_EQ(r->capacity_wh, 52.0);
  EXPECT_DOUBLE_EQ(r->watts, 6.5);
  EXPECT_FALSE(r->plugged_in);
  EXPECT_FALSE(r->charging);
  EXPECT_TRUE(r->discharging());
  EXPECT_FALSE(r->on_charger());

  // "Unknown" flag is not "no battery".
  EXPECT_TRUE(battery_from(status(80, 0, 255), state(52000, 41600, -6500)));

  // The percent computed from the capacities when the status does not know it.
  const auto computed = battery_from(status(255), state(52000, 26260, -6500));
  ASSERT_TRUE(computed);
  EXPECT_EQ(computed->percent, 51u);  // 50.5 rounds up

  // Percent known, battery state unreadable: no capacity, no draw.
  const auto bare = battery_from(status(60, 1), std::nullopt);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->percent, 60u);
  EXPECT_FALSE(bare->capacity_known);
  EXPECT_EQ(bare->capacity_wh, 0);
  EXPECT_EQ(bare->watts, 0);
  EXPECT_FALSE(bare->charging);
  EXPECT_TRUE(bare->plugged_in);
  EXPECT_TRUE(bare->on_charger());

  // Charging: no draw even when the rate reads negative.
  const auto charging = battery_from(status(40, 1), state(52000, 20800, -1200, true));
  ASSERT_TRUE(charging);
  EXPECT_EQ(charging->watts, 0);
  EXPECT_TRUE(charging->charging);
}

TEST(BatteryReadingFromSystem, NonsenseFiguresGiveSaneReadings) {
  // The unknown rate, an unknown capacity, a remaining charge above the full one.
  const auto unknown_rate =
      battery_from(status(50), state(52000, 26000, std::numeric_limits<std::int32_t>::min()));
  ASSERT_TRUE(unknown_rate);
  EXPECT_EQ(unknown_rate->watts, 0);

  const auto unknown_capacity = battery_from(status(50), state(0xFFFFFFFFu, 26000, -5000));
  ASSERT_TRUE(unknown_capacity);
  EXPECT_FALSE(unknown_capacity->capacity_known);
  EXPECT_EQ(unknown_capacity->capacity_wh, 0);

  const auto overfull = battery_from(status(255), state(1, 4'000'000'000u, -5000));
  ASSERT_TRUE(overfull);
  EXPECT_EQ(overfull->percent, 100u);

  // Billions of milliwatts is still a number the learning refuses.
  const auto huge = battery_from(status(50), state(52000, 26000, -2'000'000'000));
  ASSERT_TRUE(huge);
  LearnedDraw draw;
  EXPECT_EQ(learn(draw, huge, false, false), LearnOutcome::kNothing);
  EXPECT_EQ(draw, LearnedDraw{});
}

TEST(LearnedDraw, AveragesDischargingSamplesIntoTheRightSlot) {
  LearnedDraw draw;
  EXPECT_EQ(learn(draw, discharging(8.0), false, false), LearnOutcome::kSampled);
  EXPECT_EQ(draw.open_watts, 8.0);
  EXPECT_EQ(learn(draw, discharging(10.0), false, false), LearnOutcome::kSampled);
  ASSERT_TRUE(draw.open_watts);
  EXPECT_NEAR(*draw.open_watts, 8.3, 1e-12);
  EXPECT_FALSE(draw.closed_watts);

  // Lid closed: only while we keep the laptop awake, and into the closed-lid slot.
  EXPECT_EQ(learn(draw, discharging(2.0), true, false), LearnOutcome::kNothing);
  EXPECT_FALSE(draw.closed_watts);
  EXPECT_EQ(learn(draw, discharging(2.0), true, true), LearnOutcome::kSampled);
  EXPECT_EQ(draw.closed_watts, 2.0);

  // 250 W, 0.3 W (not discharging) and charging teach nothing; charging says so.
  const LearnedDraw before = draw;
  EXPECT_EQ(learn(draw, discharging(250), false, false), LearnOutcome::kNothing);
  EXPECT_EQ(learn(draw, discharging(0.3), false, false), LearnOutcome::kNothing);
  BatteryReading charging = discharging(0);
  charging.charging = true;
  EXPECT_EQ(learn(draw, charging, false, false), LearnOutcome::kCharging);
  EXPECT_EQ(learn(draw, std::nullopt, false, false), LearnOutcome::kNothing);
  EXPECT_EQ(draw, before);
}

TEST(LearnedDraw, FileFormIsExactAndReadingIsStrict) {
  EXPECT_EQ(learned_text(LearnedDraw{8.3, std::nullopt}), "[\n  8.3,\n  null\n]");
  EXPECT_EQ(learned_text(LearnedDraw{std::nullopt, 2.0}), "[\n  null,\n  2.0\n]");
  EXPECT_EQ(learned_text(LearnedDraw{std::numeric_limits<double>::infinity(), 1.25}), "[\n  null,\n  1.25\n]");

  EXPECT_EQ(parse_learned("[\n  8.3,\n  null\n]"), (LearnedDraw{8.3, std::nullopt}));
  EXPECT_EQ(parse_learned("[7, 1.5]"), (LearnedDraw{7.0, 1.5}));
  const char* absent[] = {"[0, 250]", "[-1, 200]", "[null, null]", "[1e400, 1e-400]", "[1, 2, 3]", "[1]",
                          "{\"open\": 1}", "[\"1\", 2]", "[1, true]", "not json", ""};
  for (const char* text : absent) {
    SCOPED_TRACE(text);
    const LearnedDraw d = parse_learned(text);
    // [0, 250] and its kind keep nothing; a malformed array keeps nothing at all.
    EXPECT_FALSE(d.open_watts);
    EXPECT_FALSE(d.closed_watts);
  }
  EXPECT_EQ(parse_learned("[199.9, 0.01]"), (LearnedDraw{199.9, 0.01}));
}

TEST(LearnedDraw, SurvivesARestartAndToleratesAnyFile) {
  test::TempDir dir;
  EXPECT_EQ(load_learned(dir.path()), LearnedDraw{});
  save_learned(dir.path(), LearnedDraw{6.5, 1.75});
  EXPECT_EQ(*read_file(dir.path() / "learned.json"), "[\n  6.5,\n  1.75\n]");
  EXPECT_EQ(load_learned(dir.path()), (LearnedDraw{6.5, 1.75}));

  std::mt19937 rng(7);
  const std::string alphabet = "[]{},.-+e0123456789 null\"\n";
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int length = static_cast<int>(rng() % 24);
    for (int j = 0; j < length; ++j) text += alphabet[rng() % alphabet.size()];
    const LearnedDraw d = parse_learned(text);
    for (const auto& v : {d.open_watts, d.closed_watts}) {
      if (v) {
        EXPECT_GT(*v, 0) << text;
        EXPECT_LT(*v, 200) << text;
      }
    }
  }
}

TEST(ClosedLidEstimate, HoursFromPercentFloorCapacityAndDraw) {
  BatteryReading r = discharging(5, 60);
  r.capacity_wh = 50;
  EXPECT_EQ(closed_lid_hours(r, 15, 1.5), 15.0);
  EXPECT_EQ(hours_text(*closed_lid_hours(r, 15, 1.5)), "15 h");

  // Capacities outside (5, 200) Wh, or unknown, count as 55 Wh.
  for (const double capacity : {4.0, 5.0, 200.0, 300.0}) {
    SCOPED_TRACE(capacity);
    r.capacity_wh = capacity;
    EXPECT_DOUBLE_EQ(*closed_lid_hours(r, 0, 1.0), 0.6 * 55);
  }
  r.capacity_wh = 50;
  r.capacity_known = false;
  EXPECT_DOUBLE_EQ(*closed_lid_hours(r, 0, 1.0), 0.6 * 55);

  // Below the floor nothing is usable; no estimate without a reading or a usable draw.
  EXPECT_EQ(closed_lid_hours(r, 80, 1.0), 0.0);
  EXPECT_FALSE(closed_lid_hours(std::nullopt, 0, 1.0));
  EXPECT_FALSE(closed_lid_hours(r, 0, 0.09));
  EXPECT_FALSE(closed_lid_hours(r, 0, std::nan("")));
}

TEST(ClosedLidEstimate, DrawIsLearnedThenCurrentThenThreeWatts) {
  LearnedDraw draw;
  const auto reading = std::optional<BatteryReading>(discharging(4.5));
  EXPECT_EQ(closed_lid_watts(draw, reading, false, true), 3.0);
  EXPECT_EQ(closed_lid_watts(draw, reading, true, false), 3.0);
  EXPECT_EQ(closed_lid_watts(draw, reading, true, true), 4.5);
  draw.closed_watts = 1.2;
  EXPECT_EQ(closed_lid_watts(draw, reading, true, true), 1.2);
}

TEST(ClosedLidEstimate, TextsAndTheBatteryLine) {
  const struct { double hours; const char* text; } cases[] = {
      {120, "99+ h"}, {99, "99+ h"}, {98.9, "98 h 54 min"}, {1.0 + 5.0 / 60, "1 h 05 min"},
      {0.005, "under 1 min"}, {-1, "\xe2\x80\x93"}, {std::nan(""), "\xe2\x80\x93"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hours);
    EXPECT_EQ(hours_text(c.hours), c.text);
  }

  BatteryReading r = discharging(6, 80);
  EXPECT_EQ(battery_line(r, true, 6.02), "80% \xc2\xb7 about 6 h with the lid closed");  // nearest 5 minutes
  EXPECT_EQ(battery_line(r, true, 2.0 + 56.0 / 60), "80% \xc2\xb7 about 2 h 55 min with the lid closed");
  EXPECT_EQ(battery_line(r, true, 2.0 + 58.0 / 60), "80% \xc2\xb7 about 3 h with the lid closed");
  EXPECT_EQ(battery_line(r, true, 0.04), "80%");  // rounds to 0
  EXPECT_EQ(battery_line(r, false, 6.0), "80%");
  EXPECT_EQ(battery_line(r, true, std::nullopt), "80%");
  r.charging = true;
  EXPECT_EQ(battery_line(r, false, std::nullopt), "80% \xc2\xb7 charging");
  EXPECT_FALSE(battery_line(std::nullopt, true, 6.0));
}

TEST(Heat, LevelFromTheLargestLimitRatio) {
  using Freqs = std::vector<os::ProcessorFrequency>;
  const struct { Freqs cpus; bool efficiency; int level; } cases[] = {
      {{}, false, 0},
      {{{0, 2400}, {2400, 0}}, false, 0},
      {{{2400, 2400}}, false, 1},
      {{{2400, 1680}}, false, 1},       // 0.7
      {{{2400, 1679}}, false, 2},
      {{{2400, 960}}, false, 2},        // 0.4
      {{{2400, 959}}, false, 3},
      {{{2400, 900}, {2400, 2000}}, false, 1},  // the largest ratio counts
      {{{2400, 1200}}, true, 1},        // best efficiency: warm reads as normal
      {{{2400, 600}}, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(heat_reading(c.cpus, c.efficiency), c.level);
  }
  EXPECT_EQ(heat_reading(std::nullopt, false), 0);
}

TEST(Heat, StoredLevelIsTheSmallestOfTheLastFive) {
  std::vector<int> readings;
  EXPECT_EQ(heat_level(readings, 3), 3);
  EXPECT_EQ(heat_level(readings, 1), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(heat_level(readings, 3), 1);
  EXPECT_EQ(heat_level(readings, 3), 3);  // the 1 is now six readings old
  EXPECT_EQ(readings.size(), 5u);
}

}  // namespace
}  // namespace lw
