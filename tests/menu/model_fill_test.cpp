#include "engine/model_fill.h"

#include <gtest/gtest.h>

#include "menu/menu.h"
#include "menu/menu_support.h"

namespace lw {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::uint64_t kNowU = 1'700'000'000;

AgentStatus agent(const char* key, const char* name, std::uint64_t last_active) {
  AgentStatus a;
  a.key = key;
  a.name = name;
  a.last_active = last_active;
  return a;
}

TEST(MenuModelFill, TheAwakeFlagFollowsTheHeadline) {
  const struct {
    const char* label;
    bool keeping_awake;
    std::optional<std::string> blocked_by;
    Mode mode;
    bool awake;
    int icon_state;
  } cases[] = {
      {"keeping awake", true, std::nullopt, Mode::kAuto, true, 1},
      {"not keeping awake", false, std::nullopt, Mode::kAuto, false, 0},
      {"blocked", false, "Too hot, letting it cool down", Mode::kAuto, false, 2},
      {"blocked while off", false, "Battery at 10%, below your 15% limit", Mode::kOff, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EngineState state;
    state.keeping_awake = c.keeping_awake;
    state.blocked_by = c.blocked_by;
    state.config.mode = c.mode;
    const MenuModel model = make_menu_model(state, kNow);
    EXPECT_EQ(model.awake, c.awake);
    EXPECT_EQ(model.sleep_now_offered, c.keeping_awake);
    EXPECT_EQ(model.icon_state, c.icon_state);
    EXPECT_EQ(test::find_item(build_menu(model, kNow), "heat") != nullptr, c.awake);
  }
}

TEST(MenuModelFill, OffersGoingBelowTheLimitNearTheFloorOnBattery) {
  const struct {
    const char* label;
    std::uint32_t floor;
    std::optional<std::uint32_t> percent;  // no reading when absent
    bool plugged;
    bool latch;
    bool override_on;
    bool offered;
  } cases[] = {
      {"at the floor", 20, 20, false, false, false, true},
      {"above the floor", 20, 21, false, false, false, false},
      {"latched, within 3", 20, 23, false, true, false, true},
      {"latched, beyond 3", 20, 24, false, true, false, false},
      {"no floor", 0, 0, false, true, false, false},
      {"overridden", 20, 10, false, false, true, false},
      {"on the charger", 20, 10, true, false, false, false},
      {"no reading", 20, std::nullopt, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EngineState state;
    state.config.battery_floor = c.floor;
    if (c.percent) {
      BatteryReading reading;
      reading.percent = *c.percent;
      reading.plugged_in = c.plugged;
      reading.watts = c.plugged ? 0 : 6;
      state.battery = reading;
    }
    state.battery_floor_latch = c.latch;
    state.battery_floor_override = c.override_on;
    EXPECT_EQ(make_menu_model(state, kNow).below_limit_offered, c.offered);
  }
}

TEST(MenuModelFill, CarriesAgentsWatchChoicesHoldsAndSettings) {
  EngineState state;
  AgentStatus codex = agent("codex", "Codex", kNowU - 5);
  codex.state = HookState::kWaiting;
  codex.project = "lidwarden";
  AgentStatus again = agent("codex", "Codex (watched)", kNowU - 500);
  AgentStatus aider = agent("aider", "Aider", kNowU - 125);
  aider.project = "";
  state.agent_watch.agents = {codex, again, aider, agent("goose", "Goose", 0)};
  state.config.track_only = {"aider"};
  state.config.watched_apps = {{"ollama", "Ollama"}, {"blender", "Blender"}};
  state.watch_suggestions = {{"blender", "Blender"}, {"ffmpeg", "FFmpeg"}};
  state.holds = {Hold{"h1", "Build", kNowU + 600, 42, std::nullopt, kNowU}};
  state.config.mode = Mode::kOn;
  state.config.always_until = kNowU + 3600;
  state.config.wake_at = kNowU + 7200;
  state.config.ntfy_topic = "lidwarden-abc";
  state.config.quiet_minutes = 7;
  state.config.check_in_minutes = 30;
  state.config.preset = Preset::kSpeed;
  state.config.open_at_login = true;
  state.watchdog_warning = "watchdog";
  state.battery_warning = "battery";

  const MenuModel m = make_menu_model(state, kNow);
  EXPECT_EQ(m.agents, (std::vector<AgentRow>{
                          {"codex", "Codex", 0, "lidwarden", true, true, HookState::kWaiting},
                          {"aider", "Aider", 2, std::nullopt, false, false, std::nullopt},
                          {"goose", "Goose", std::nullopt, std::nullopt, false, true, std::nullopt},
                      }));
  EXPECT_EQ(m.watch_choices, (std::vector<WatchChoice>{{"ollama", "Ollama", true},
                                                       {"blender", "Blender", true},
                                                       {"ffmpeg", "FFmpeg", false}}));
  EXPECT_EQ(m.holds, (std::vector<HoldRow>{{"h1", "Build", kNowU + 600}}));
  EXPECT_EQ(m.always_until, kNowU + 3600);
  EXPECT_EQ(m.wake_at, kNowU + 7200);
  EXPECT_EQ(m.ntfy_topic, "lidwarden-abc");
  EXPECT_EQ(m.quiet_minutes, 7u);
  EXPECT_EQ(m.check_in_minutes, 30u);
  EXPECT_EQ(m.preset, Preset::kSpeed);
  EXPECT_EQ(m.mode, Mode::kOn);
  EXPECT_TRUE(m.open_at_login);
  EXPECT_EQ(m.warning, "watchdog");

  state.config.mode = Mode::kAuto;  // the end of Always means nothing outside it
  state.lid_action_warning = "lid";
  const MenuModel after = make_menu_model(state, kNow);
  EXPECT_FALSE(after.always_until);
  EXPECT_EQ(after.warning, "lid");
}

}  // namespace
}  // namespace lw
