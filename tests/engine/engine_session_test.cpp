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

// One flaw in stats.json (a trailing comma, a member given twice, a value of the wrong
// type) and the next session: no earlier session is lost. Those that can be read stay in
// the history; the file as it was is kept beside it, byte for byte.
TEST_F(EngineSession, AFlawInTheHistoryLosesNoSession) {
  std::string five;
  for (int i = 0; i < 5; ++i) {
    five += (i ? "," : "") + std::string(R"({"date":)") + std::to_string(1'690'000'000 + i) +
            R"(,"closed_minutes":30.0,"start_percent":90,"end_percent":80,"agent":"Codex","slept":false})";
  }
  const struct {
    const char* flaw;
    std::string text;
    std::size_t readable;  // sessions still in the history
  } cases[] = {
      {"trailing comma", R"({"sessions":[)" + five + ",]}", 0},
      {"a member twice", R"({"sessions":[)" + five + R"(,{"date":1,"date":2,"closed_minutes":1,"slept":true}]})", 6},
      {"a wrong type", R"({"sessions":[)" + five + R"(,{"date":1,"closed_minutes":"1","slept":true}]})", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flaw);
    test::TempDir data;
    ASSERT_FALSE(write_atomic(data / "stats.json", c.text));
    Channel<EngineMessage> inbox;
    Cell<MenuModel> cell;
    Engine run(sim.os(), data.path(), inbox, cell);
    run.start_up();
    run.run_pass(std::chrono::milliseconds(0));
    EXPECT_EQ(run.state().stats.sessions.size(), c.readable);
    run.add_hold("build", 5.0, std::nullopt);
    sim.set_lid_closed(true);
    sim.advance_seconds(2);
    run.run_pass(std::chrono::milliseconds(0));
    sim.advance_seconds(40);
    run.run_pass(std::chrono::milliseconds(0));
    sim.set_lid_closed(false);
    sim.advance_seconds(2);
    run.run_pass(std::chrono::milliseconds(0));
    EXPECT_EQ(read_stats(read_file(data / "stats.json").value_or("")).sessions.size(), c.readable + 1);
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
      if (entry.path().filename().string().starts_with("stats.broken-")) kept.push_back(read_file(entry.path()).value_or(""));
    }
    EXPECT_EQ(kept, std::vector<std::string>{c.text});
    (void)run.quit();
  }
}

}  // namespace
}  // namespace lw
