#include "menu/tray_controller.h"

#include <gtest/gtest.h>

#include "menu/menu.h"
#include "menu/menu_support.h"
#include "common/gcc12_string_warnings.h"

namespace lw {
namespace {

using test::find_item;

constexpr std::int64_t kUnix = 1'700'000'000;

TrayTime at_ms(std::int64_t monotonic_ms) { return TrayTime{kUnix + monotonic_ms / 1000, monotonic_ms}; }

MenuModel idle_model() {
  MenuModel m;
  m.headline_title = "Sleeps normally";
  m.headline_detail = "No agent is working right now";
  return m;
}

MenuModel with_agent(MenuModel m) {
  m.agents.push_back({"codex", "Codex", 0, std::nullopt, true, true, std::nullopt});
  return m;
}

TEST(TrayController, StartsWithAPlaceholderMenu) {
  TrayController tray;
  const TrayCommands out = tray.start();
  ASSERT_TRUE(out.install_menu);
  EXPECT_EQ(*out.install_menu, (std::vector<MenuItem>{{MenuItem::Kind::kText, "head", "Starting…", false, {}}}));
  EXPECT_EQ(out.set_icon, 0);
  EXPECT_EQ(out.set_tooltip, "Lidwarden");
  EXPECT_FALSE(out.wake_at_ms);
}

TEST(TrayController, TheSameShapeIsUpdatedInPlace) {
  TrayController tray;
  tray.start();
  const TrayCommands first = tray.model_changed(idle_model(), at_ms(0));
  ASSERT_TRUE(first.install_menu);
  EXPECT_EQ(*first.install_menu, build_menu(idle_model(), kUnix));
  EXPECT_EQ(first.set_tooltip, "Lidwarden · Sleeps normally · No agent is working right now");
  EXPECT_FALSE(first.set_icon);  // still state 0

  MenuModel next = idle_model();
  next.headline_detail = "Lidwarden is off";
  next.mode = Mode::kOff;
  const TrayCommands out = tray.model_changed(next, at_ms(2000));
  EXPECT_FALSE(out.install_menu);
  EXPECT_EQ(out.update_entries, (std::vector<EntryUpdate>{{"detail", "Lidwarden is off", false},
                                                          {"mode:auto", "When Busy", false},
                                                          {"mode:off", "Off", true}}));
  EXPECT_EQ(out.set_tooltip, "Lidwarden · Sleeps normally · Lidwarden is off");
  EXPECT_EQ(tray.installed_menu(), build_menu(next, kUnix));

  // The same snapshot again changes nothing at all.
  const TrayCommands again = tray.model_changed(next, at_ms(4000));
  EXPECT_TRUE(again.update_entries.empty());
  EXPECT_FALSE(again.install_menu || again.set_icon || again.set_tooltip || again.wake_at_ms);
}

TEST(TrayController, AnOpenMenuKeepsItsShapeFor20Seconds) {
  TrayController tray;
  tray.start();
  tray.model_changed(idle_model(), at_ms(0));
  tray.icon_clicked(100'000);

  // An agent starts 5 seconds after the click: only the texts change for now.
  MenuModel busy = with_agent(idle_model());
  busy.headline_title = "Keeps working";
  busy.headline_detail = "Codex is working";
  busy.icon_state = 1;
  busy.awake = true;
  busy.sleep_now_offered = true;
  TrayCommands out = tray.model_changed(busy, at_ms(105'000));
  EXPECT_FALSE(out.install_menu);
  EXPECT_EQ(out.update_entries, (std::vector<EntryUpdate>{{"head", "Keeps working", false},
                                                          {"detail", "Codex is working", false}}));
  EXPECT_EQ(out.set_icon, 1);
  EXPECT_EQ(out.set_tooltip, "Lidwarden · Keeps working · Codex is working");
  EXPECT_EQ(out.wake_at_ms, 120'000);
  EXPECT_TRUE(tray.rebuild_pending());
  EXPECT_EQ(find_item(tray.installed_menu(), "agent:codex"), nullptr);

  // A wake-up that comes early waits again for the same moment.
  out = tray.wake(at_ms(119'000));
  EXPECT_FALSE(out.install_menu);
  EXPECT_EQ(out.wake_at_ms, 120'000);

  // 15 seconds after the agent appeared the menu takes its new shape; icon and tooltip
  // were set already.
  out = tray.wake(at_ms(120'000));
  ASSERT_TRUE(out.install_menu);
  EXPECT_EQ(*out.install_menu, build_menu(busy, kUnix));
  EXPECT_FALSE(out.set_icon || out.set_tooltip || out.wake_at_ms);
  EXPECT_FALSE(tray.rebuild_pending());
  EXPECT_FALSE(tray.wake(at_ms(121'000)).install_menu);  // nothing left to rebuild
}

TEST(TrayController, ANewClickPushesThePendingRebuildBack) {
  TrayController tray;
  tray.start();
  tray.model_changed(idle_model(), at_ms(0));
  tray.icon_clicked(10'000);
  EXPECT_EQ(tray.model_changed(with_agent(idle_model()), at_ms(12'000)).wake_at_ms, 30'000);
  tray.icon_clicked(25'000);
  const TrayCommands out = tray.wake(at_ms(30'000));
  EXPECT_FALSE(out.install_menu);
  EXPECT_EQ(out.wake_at_ms, 45'000);
  EXPECT_TRUE(tray.wake(at_ms(45'000)).install_menu);
}

TEST(TrayController, AShapeThatComesBackClearsThePendingRebuild) {
  TrayController tray;
  tray.start();
  tray.model_changed(idle_model(), at_ms(0));
  tray.icon_clicked(10'000);
  tray.model_changed(with_agent(idle_model()), at_ms(11'000));
  ASSERT_TRUE(tray.rebuild_pending());
  // The agent is gone again before the menu was rebuilt: the installed shape fits.
  const TrayCommands out = tray.model_changed(idle_model(), at_ms(12'000));
  EXPECT_FALSE(out.install_menu);
  EXPECT_FALSE(tray.rebuild_pending());
  EXPECT_FALSE(tray.wake(at_ms(30'000)).install_menu);
}

TEST(TrayController, ClicksLongAgoDoNotHoldTheMenuBack) {
  TrayController tray;
  tray.start();
  tray.model_changed(idle_model(), at_ms(0));
  tray.icon_clicked(10'000);
  const TrayCommands out = tray.model_changed(with_agent(idle_model()), at_ms(30'000));
  EXPECT_TRUE(out.install_menu);
  EXPECT_FALSE(out.wake_at_ms);
}

TEST(TrayController, TheIconChangesOnlyWithItsStateAndRetriesAfterAFailure) {
  TrayController tray;
  tray.start();
  MenuModel m = idle_model();
  const int states[] = {0, 2, 2, 1, 1, 0};
  const std::optional<int> set[] = {std::nullopt, 2, std::nullopt, 1, std::nullopt, 0};
  for (std::size_t i = 0; i < std::size(states); ++i) {
    SCOPED_TRACE(i);
    m.icon_state = states[i];
    EXPECT_EQ(tray.model_changed(m, at_ms(static_cast<std::int64_t>(i) * 2000)).set_icon, set[i]);
  }
  tray.forget_icon_and_tooltip();
  const TrayCommands out = tray.model_changed(m, at_ms(20'000));
  EXPECT_EQ(out.set_icon, 0);
  EXPECT_EQ(out.set_tooltip, "Lidwarden · Sleeps normally · No agent is working right now");
}

LW_GCC12_STRING_WARNINGS_OFF
TEST(TrayController, TooltipsAreCutTo128Utf16Units) {
  const std::string prefix = "Lidwarden · T · ";  // 16 units
  const std::string emoji = "\xf0\x9f\x94\x8b";     // one character, two units
  const struct {
    std::string detail;
    std::string tooltip;
  } cases[] = {
      {std::string(112, 'd'), prefix + std::string(112, 'd')},
      {std::string(113, 'd'), prefix + std::string(112, 'd')},
      {std::string(110, 'd') + emoji + "x", prefix + std::string(110, 'd') + emoji},
      {std::string(111, 'd') + emoji, prefix + std::string(111, 'd')},  // never half a pair
      {std::string(100, 'd') + "\xff", prefix + std::string(100, 'd') + "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail.size());
    MenuModel m;
    m.headline_title = "T";
    m.headline_detail = c.detail;
    EXPECT_EQ(tooltip_text(m), c.tooltip);
  }
}
LW_GCC12_STRING_WARNINGS_ON

}  // namespace
}  // namespace lw
