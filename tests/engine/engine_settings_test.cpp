#include <gtest/gtest.h>

#include "common/json_file.h"
#include "engine/commands/dispatch.h"
#include "engine/engine.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "settings/safety.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

class EngineSettings : public ::testing::Test {
 protected:
  EngineSettings() {
    sim.change([](OrderedJson& m) { m["clock"]["fixed_unix"] = 1'700'000'000; });
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      sim.advance_seconds(2);
      engine.run_pass(std::chrono::milliseconds(0));
    }
  }
  void hand_edit(const std::string& text) {
    ASSERT_FALSE(write_atomic(dir / "config.json", text));
    // Each edit a time of its own: two quick edits of the same size could otherwise share
    // a stamp where the clock is coarse (Windows).
    std::filesystem::last_write_time(dir / "config.json", std::filesystem::file_time_type::clock::now() +
                                                              std::chrono::hours(1) + std::chrono::seconds(++edits));
  }
  int edits = 0;
  test::TempDir dir;
  os::SimMachine sim;
  Channel<EngineMessage> inbox;
  Cell<MenuModel> cell;
  Engine engine{sim.os(), dir.path(), inbox, cell};
};

TEST_F(EngineSettings, ABrokenFileAtStartIsReportedInTheToastQueue) {
  ASSERT_FALSE(write_atomic(dir / "config.json", "[\"not\", \"settings\"]"));
  engine.start_up();
  EXPECT_EQ(read_file(dir / "config.broken-1700000000.json"), "[\"not\", \"settings\"]");
  ASSERT_EQ(engine.state().toasts.size(), 1u);
  EXPECT_EQ(engine.state().toasts[0].title, "Settings file couldn't be read");
  EXPECT_EQ(read_file(dir / "config.json"), config_text(Config{}));
}

TEST_F(EngineSettings, AHandEditLooseningTheHeatGuardIsTurnedBackWithinFiveTicks) {
  engine.start_up();
  engine.run_pass(std::chrono::milliseconds(0));
  Config edited;
  edited.heat_guard = false;
  edited.quiet_minutes = 20;
  hand_edit(config_text(edited));
  ticks(5);
  EXPECT_TRUE(engine.state().config.heat_guard);
  EXPECT_EQ(engine.state().config.quiet_minutes, 20u);  // the rest of the edit stands
  Config expected = edited;
  expected.heat_guard = true;
  EXPECT_EQ(read_file(dir / "config.json"), config_text(expected));
  // Shown after the tick that found the edit.
  const OrderedJson shown = sim.snapshot()["notifications"]["shown"];
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "Settings file change ignored");
  EXPECT_EQ(shown[0]["body"],
            "Safety settings can only be loosened from the Lidwarden menu: the heat guard stays on.");
}

TEST_F(EngineSettings, ABrokenHandEditIsToldOnceAndTheSettingsStay) {
  engine.start_up();
  engine.run_pass(std::chrono::milliseconds(0));
  Config edited;
  edited.quiet_minutes = 20;
  std::string broken = config_text(edited);
  broken.insert(broken.rfind('\n'), ",");  // after the last member: a trailing comma
  hand_edit(broken);
  ticks(5);
  EXPECT_EQ(engine.state().config, Config{});
  EXPECT_EQ(read_file(dir / "config.json"), broken);  // the person's text is left alone
  auto shown = [this] { return sim.snapshot()["notifications"]["shown"]; };
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0]["title"], "Settings file has an error");
  EXPECT_EQ(shown()[0]["body"],
            "config.json, line 23, column 1: extra comma before }. The earlier settings stay in force.");
  // The same content is not told again.
  ticks(10);
  EXPECT_EQ(shown().size(), 1u);
  // A new broken edit is.
  hand_edit("{\n  \"mode\": \"on\"\n  \"preset\": \"speed\"\n}");
  ticks(5);
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[1]["body"], "config.json, line 3, column 3: a comma is missing. The earlier settings stay in force.");
  EXPECT_EQ(engine.state().config, Config{});
}

TEST_F(EngineSettings, AWronglyTypedHandEditKeepsTheValueInForce) {
  engine.start_up();
  engine.run_pass(std::chrono::milliseconds(0));
  Config edited;
  edited.quiet_minutes = 20;
  hand_edit(config_text(edited));
  ticks(5);
  ASSERT_EQ(engine.state().config.quiet_minutes, 20u);
  edited.preset = Preset::kSpeed;
  std::string text = config_text(edited);
  const std::string number = "\"quietMinutes\": 20";
  text.replace(text.find(number), number.size(), "\"quietMinutes\": \"ten\"");
  hand_edit(text);
  ticks(5);
  EXPECT_EQ(engine.state().config.quiet_minutes, 20u);             // not the default 5
  EXPECT_EQ(engine.state().config.preset, Preset::kSpeed);         // the rest of the edit stands
  const OrderedJson shown = sim.snapshot()["notifications"]["shown"];
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "Settings file has an error");
  EXPECT_EQ(shown[0]["body"], "config.json: quietMinutes \"ten\" needs a number (kept 20).");
}

// A person's edit saved just before a change made through the app, before any reload
// check could see it: the change lands on top of the edit instead of over it.
TEST_F(EngineSettings, AnEditSavedJustBeforeAChangeIsKeptAndTheChangeAppliesOnTopOfIt) {
  const struct {
    const char* how;
    std::function<void(Engine&, Channel<EngineMessage>&)> change;
  } ways[] = {
      {"lidwarden set",
       [](Engine& e, Channel<EngineMessage>&) {
         EXPECT_EQ(run_command(e, "set", Json{{"key", "quiet_minutes"}, {"value", "30"}})["ok"], true);
       }},
      {"a menu click",
       [](Engine& e, Channel<EngineMessage>& in) {
         in.send(UiActionMessage{action::SetQuietTime{true, 30}});
         e.run_pass(std::chrono::milliseconds(0));
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    test::TempDir here;
    Engine fresh{sim.os(), here.path(), inbox, cell};
    fresh.start_up();
    fresh.run_pass(std::chrono::milliseconds(0));
    // The way editors save: a new file renamed over the old one.
    Config edited;
    edited.app_rules["slack"] = AppRule::kPause;
    edited.preset = Preset::kLongest;
    ASSERT_FALSE(write_atomic(here / "edit.tmp", config_text(edited)));
    std::filesystem::rename(here / "edit.tmp", here / "config.json");
    way.change(fresh, inbox);
    Config expected = edited;
    expected.quiet_minutes = 30;
    EXPECT_EQ(fresh.state().config, expected);
    EXPECT_EQ(read_file(here / "config.json"), config_text(expected));
  }
}

TEST_F(EngineSettings, ABrokenEditSavedJustBeforeAClickIsCopiedAsideFirst) {
  engine.start_up();
  engine.run_pass(std::chrono::milliseconds(0));
  const std::string broken = "{\n  \"appRules\": {\"slack\": \"pause\"},\n}";
  ASSERT_FALSE(write_atomic(dir / "edit.tmp", broken));
  std::filesystem::rename(dir / "edit.tmp", dir / "config.json");
  inbox.send(UiActionMessage{action::SetPreset{"full_speed"}});
  engine.run_pass(std::chrono::milliseconds(0));
  // The person's text survives under a name of its own, and they are told.
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("config.broken-")) copies.push_back(name);
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(dir / copies[0]), broken);
  Config expected;
  expected.preset = Preset::kSpeed;
  EXPECT_EQ(read_file(dir / "config.json"), config_text(expected));
  ASSERT_EQ(engine.state().toasts.size(), 1u);
  EXPECT_EQ(engine.state().toasts[0].title, "Settings file has an error");
}

TEST_F(EngineSettings, EveryValueNotTakenFromAHandEditIsNamedInOneNotification) {
  engine.start_up();
  engine.run_pass(std::chrono::milliseconds(0));
  hand_edit(R"({"preset": "turbo", "quietMinutes": 500, "watchedApps": [{"id": "spotify"}, {"name": "x"}]})");
  ticks(5);
  EXPECT_EQ(engine.state().config.preset, Preset::kBalanced);
  EXPECT_EQ(engine.state().config.quiet_minutes, 240u);
  const OrderedJson shown = sim.snapshot()["notifications"]["shown"];
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "Settings file has an error");
  EXPECT_EQ(shown[0]["body"],
            "config.json: preset \"turbo\" is not a preset: longest, balanced or speed (kept balanced); "
            "quietMinutes 500 is more than 240 (240 used); watchedApps element 2 ({\"name\":\"x\"}) has no id, the "
            "app's program name (dropped).");
}

TEST_F(EngineSettings, TheMenuMayLoosenAndTheRecordFollows) {
  engine.start_up();
  inbox.send(UiActionMessage{action::SetBatteryFloor{5}});
  engine.run_pass(std::chrono::milliseconds(0));
  EXPECT_EQ(engine.state().config.battery_floor, 5u);
  EXPECT_EQ(read_file(dir / "safety.json"), safety_text(Safety{true, 5, false}));
  inbox.send(UiActionMessage{action::ToggleHeatGuard{}});
  engine.run_pass(std::chrono::milliseconds(0));
  EXPECT_EQ(read_file(dir / "safety.json"), safety_text(Safety{false, 5, false}));
  // A later reload of the same file changes nothing and reports nothing.
  ticks(10);
  EXPECT_EQ(engine.state().config.battery_floor, 5u);
  EXPECT_TRUE(sim.snapshot()["notifications"]["shown"].empty());
}

TEST_F(EngineSettings, MenuActionsChangeTheirSettings) {
  engine.start_up();
  const struct { UiAction action; const char* key; const char* written; } cases[] = {
      {action::SetMode{"off"}, "mode", "\"off\""},
      {action::SetMode{"When Busy"}, "mode", "\"auto\""},
      {action::SetPreset{"full_speed"}, "preset", "\"speed\""},
      {action::ToggleLowPowerWhileClosed{}, "lowPowerWhileClosed", "false"},
      {action::SetQuietTime{true, 15}, "quietMinutes", "15"},
      {action::SetQuietTime{false, 0}, "sleepWhenDone", "false"},
      {action::ToggleNotifyDone{}, "notifyDone", "false"},
      {action::ToggleOnlyOnPower{}, "onlyOnPower", "true"},
      {action::ToggleCountClaudeApp{}, "countClaudeApp", "false"},
      {action::ToggleTrackOnly{"codex"}, "trackOnly", "[\"codex\"]"},
      {action::ToggleTrackOnly{"codex"}, "trackOnly", "[]"},
      {action::SetCheckInInterval{30}, "checkInMinutes", "30"},
      {action::SetCheckInInterval{45}, "checkInMinutes", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    inbox.send(UiActionMessage{c.action});
    engine.run_pass(std::chrono::milliseconds(0));
    const auto file = parse_json(read_file(dir / "config.json").value_or(""));
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)[c.key].dump(), c.written);
  }
}

}  // namespace
}  // namespace lw
