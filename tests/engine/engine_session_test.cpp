// Closed-lid sessions as the engine records them, and the notification each one gives.
#include <gtest/gtest.h>

#include "common/json_file.h"
#include "engine/engine.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/engine_rig.h"

namespace lw {
namespace {

class EngineSession : public test::EngineRig {
 protected:
  EngineSession() { sim.set_battery(80, -8000, false, false); }
  std::optional<std::string> registry(const char* name) {
    return sim.os().registry.get_string("Software\\Classes\\AppUserModelId\\Lidwarden.App", name);
  }
};

TEST_F(EngineSession, ALidClosedWhileKeptAwakeIsRecordedAndAnnouncedAsItOpens) {
  start();
  engine.add_hold("Deploying", 120.0, std::nullopt);
  sim.set_lid_closed(true);
  advance(2);
  const std::int64_t started = now();
  sim.set_battery(62, -8000, false, false);
  for (int i = 0; i < 59; ++i) advance(40);  // ticks less than 46 s apart: no sleep in between
  advance(38);
  sim.set_lid_closed(false);
  advance(2);
  ASSERT_EQ(now() - started, 2400);

  EXPECT_EQ(read_file(dir / "stats.json"),
            "{\n  \"sessions\": [\n    {\n      \"date\": " + std::to_string(started) +
                ",\n      \"closed_minutes\": 40.0,\n      \"start_percent\": 80,\n      \"end_percent\": 62,\n"
                "      \"agent\": \"Deploying\",\n      \"slept\": false\n    }\n  ]\n}");
  EXPECT_EQ(shown(), std::vector<std::string>{"While the lid was closed|Deploying · Stayed awake 40 min · used 18%"});
  EXPECT_TRUE(st().toasts.empty());
  EXPECT_EQ(engine.state().stats.sessions.size(), 1u);

  // The identity the notification is shown under, and its picture, drawn once.
  EXPECT_EQ(registry("DisplayName"), "Lidwarden");
  EXPECT_EQ(registry("IconUri"), (dir / "icon.png").string());
  const auto icon = read_file(dir / "icon.png");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->substr(0, 8), "\x89PNG\r\n\x1a\n");

  // The user replaces the picture and removes the key: the next notification brings the
  // key back and leaves the picture alone.
  ASSERT_FALSE(write_atomic(dir / "icon.png", "mine"));
  ASSERT_TRUE(sim.os().registry.delete_value("Software\\Classes\\AppUserModelId\\Lidwarden.App", "DisplayName"));
  sim.set_lid_closed(true);
  advance(2);
  for (int i = 0; i < 30; ++i) advance(2);
  sim.set_lid_closed(false);
  advance(2);
  EXPECT_EQ(shown().size(), 2u);
  EXPECT_EQ(read_file(dir / "icon.png"), "mine");
  EXPECT_EQ(registry("DisplayName"), "Lidwarden");
}

TEST_F(EngineSession, SleepAskedAndAWakeMakeTheSessionEndAtTheRequest) {
  start();
  send(action::AlwaysAwakeFor{10});
  sim.set_lid_closed(true);
  advance(2);
  const std::int64_t started = now();
  sim.set_battery(75, -8000, false, false);
  for (int i = 0; i < 40 && st().keeping_awake; ++i) advance(20);  // the ten minutes run out
  ASSERT_FALSE(st().keeping_awake);
  ASSERT_TRUE(st().session && st().session->sleep_asked_at);
  const std::int64_t asked = static_cast<std::int64_t>(*st().session->sleep_asked_at);
  sim.set_battery(70, -8000, false, false);  // the night's use is not the session's
  advance(8 * 3600);  // the laptop slept the night: the gap shows it
  sim.set_lid_closed(false);
  advance(2);
  ASSERT_EQ(st().stats.sessions.size(), 1u);
  EXPECT_EQ(st().stats.sessions[0].closed_minutes, static_cast<double>(asked - started) / 60.0);
  EXPECT_TRUE(st().stats.sessions[0].slept);
  EXPECT_EQ(st().stats.sessions[0].agent, std::nullopt);
  EXPECT_EQ(shown().back(), "While the lid was closed|Ran 10 min, then slept · used 5%");
}

TEST_F(EngineSession, TheLaptopThatStaysAwakeIsAskedAgainThreeTimes) {
  start();
  send(action::AlwaysAwakeFor{1});
  sim.set_lid_closed(true);
  advance(2);
  for (int i = 0; i < 30 && st().keeping_awake; ++i) advance(2);
  ASSERT_FALSE(st().keeping_awake);
  const auto requests = [&] { return sim.snapshot()["sleep"]["requests"].size(); };
  EXPECT_EQ(requests(), 1u);
  for (int i = 0; i < 30; ++i) advance(10);  // five minutes, and the laptop never sleeps
  EXPECT_EQ(requests(), 4u);
  sim.set_lid_closed(false);
  advance(2);
  const std::string last = shown().back();
  EXPECT_NE(last.find(", then Lidwarden asked it to sleep"), std::string::npos) << last;
}

TEST_F(EngineSession, ABrokenHistoryIsReplacedByTheNextSession) {
  ASSERT_FALSE(write_atomic(dir / "stats.json", "{\"sessions\": [1, 2"));
  start();
  EXPECT_TRUE(st().stats.sessions.empty());
  engine.add_hold("build", 5.0, std::nullopt);
  sim.set_lid_closed(true);
  advance(2);
  advance(40);
  sim.set_lid_closed(false);
  advance(2);
  EXPECT_EQ(read_stats(read_file(dir / "stats.json").value_or("")).sessions.size(), 1u);
}

}  // namespace
}  // namespace lw
