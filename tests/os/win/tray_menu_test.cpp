// The tray's popup menu as the system holds it: built from a menu tree, read back through
// the menu calls, changed in place, and a chosen command led back to its entry's id.
#include <windows.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "os/win/tray_menu.h"

namespace lw {
namespace {

using Kind = MenuItem::Kind;
using os::win::PopupMenu;

MenuItem item(Kind kind, std::string id, std::string label, bool checked = false, std::vector<MenuItem> items = {}) {
  return MenuItem{kind, std::move(id), std::move(label), checked, std::move(items)};
}
MenuItem separator() { return MenuItem{Kind::kSeparator, "", "", false, {}}; }

std::vector<MenuItem> sample_tree() {
  return {
      item(Kind::kText, "head", "Keeping awake"),
      separator(),
      item(Kind::kCheck, "mode:auto", "When Busy", true),
      item(Kind::kCheck, "mode:off", "Off", false),
      item(Kind::kSubmenu, "always", "Always for\xE2\x80\xA6", false,
           {item(Kind::kAction, "for:60", "For 1 hour"), separator(), item(Kind::kText, "proj:x", "In Tom & Jerry")}),
      item(Kind::kAction, "quit", "Quit Lidwarden"),
  };
}

// One entry as the system shows it.
struct Shown {
  std::wstring label;
  bool separator = false;
  bool disabled = false;
  bool checked = false;
  HMENU submenu = nullptr;
  UINT command = 0;
};

Shown shown(HMENU menu, UINT position) {
  wchar_t text[256] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_STATE | MIIM_SUBMENU | MIIM_ID;
  info.dwTypeData = text;
  info.cch = static_cast<UINT>(std::size(text));
  Shown entry;
  if (!::GetMenuItemInfoW(menu, position, TRUE, &info)) {
    ADD_FAILURE() << "no entry at " << position;
    return entry;
  }
  entry.label = text;
  entry.separator = (info.fType & MFT_SEPARATOR) != 0;
  const UINT state = ::GetMenuState(menu, position, MF_BYPOSITION);
  entry.disabled = (state & MF_GRAYED) != 0;
  entry.checked = (state & MF_CHECKED) != 0;
  entry.submenu = info.hSubMenu;
  entry.command = info.wID;
  return entry;
}

TEST(WinTrayMenu, CommandsAreNumberedDepthFirstAndLeadBackToTheirIds) {
  const std::vector<std::string> ids = os::win::command_ids(sample_tree());
  EXPECT_EQ(ids, (std::vector<std::string>{"head", "mode:auto", "mode:off", "always", "for:60", "proj:x", "quit"}));
  EXPECT_EQ(os::win::id_of_command(ids, 1), "head");
  EXPECT_EQ(os::win::id_of_command(ids, 5), "for:60");
  EXPECT_EQ(os::win::id_of_command(ids, 7), "quit");
  // Closed without a choice, or a number from some other menu.
  EXPECT_EQ(os::win::id_of_command(ids, 0), std::nullopt);
  EXPECT_EQ(os::win::id_of_command(ids, 8), std::nullopt);
}

TEST(WinTrayMenu, ThePopupShowsTheTree) {
  const auto popup = os::win::build_popup(sample_tree());
  ASSERT_TRUE(popup);
  HMENU top = popup->menu.get();
  ASSERT_EQ(::GetMenuItemCount(top), 6);

  const Shown head = shown(top, 0);
  EXPECT_EQ(head.label, L"Keeping awake");
  EXPECT_TRUE(head.disabled);
  EXPECT_TRUE(shown(top, 1).separator);
  const Shown on = shown(top, 2);
  EXPECT_EQ(on.label, L"When Busy");
  EXPECT_TRUE(on.checked);
  EXPECT_FALSE(on.disabled);
  const Shown off = shown(top, 3);
  EXPECT_FALSE(off.checked);
  EXPECT_FALSE(off.disabled);

  const Shown always = shown(top, 4);
  EXPECT_EQ(always.label, L"Always for\x2026");
  ASSERT_NE(always.submenu, nullptr);
  ASSERT_EQ(::GetMenuItemCount(always.submenu), 3);
  const Shown hour = shown(always.submenu, 0);
  EXPECT_EQ(hour.label, L"For 1 hour");
  EXPECT_FALSE(hour.disabled);
  EXPECT_EQ(os::win::id_of_command(popup->ids, hour.command), "for:60");
  EXPECT_TRUE(shown(always.submenu, 1).separator);
  const Shown project = shown(always.submenu, 2);
  // Doubled, so the menu shows the ampersand instead of underlining the next letter.
  EXPECT_EQ(project.label, L"In Tom && Jerry");
  EXPECT_TRUE(project.disabled);

  const Shown quit = shown(top, 5);
  EXPECT_EQ(quit.label, L"Quit Lidwarden");
  EXPECT_EQ(os::win::id_of_command(popup->ids, quit.command), "quit");
}

TEST(WinTrayMenu, EntriesChangeInPlaceInTheTreeAndInAnOpenPopup) {
  std::vector<MenuItem> tree = sample_tree();
  const auto popup = os::win::build_popup(tree);
  ASSERT_TRUE(popup);
  const std::vector<MenuItem> entries = {
      item(Kind::kText, "head", "Not keeping awake", /*checked=*/true),  // a text row never gets a mark
      item(Kind::kText, "mode:auto", "When Busy", false),
      item(Kind::kText, "mode:off", "Off", true),
      item(Kind::kText, "proj:x", "In elsewhere"),
      item(Kind::kText, "gone", "Not in this menu"),
  };
  os::win::update_tree(tree, entries);
  os::win::update_popup(*popup, entries);

  std::vector<MenuItem> want = sample_tree();
  want[0].label = "Not keeping awake";
  want[2].checked = false;
  want[3].checked = true;
  want[4].items[2].label = "In elsewhere";
  EXPECT_EQ(tree, want);

  HMENU top = popup->menu.get();
  ASSERT_EQ(::GetMenuItemCount(top), 6);
  const Shown head = shown(top, 0);
  EXPECT_EQ(head.label, L"Not keeping awake");
  EXPECT_TRUE(head.disabled);
  EXPECT_FALSE(head.checked);
  EXPECT_FALSE(shown(top, 2).checked);
  EXPECT_TRUE(shown(top, 3).checked);
  EXPECT_FALSE(shown(top, 3).disabled);
  const Shown project = shown(shown(top, 4).submenu, 2);
  EXPECT_EQ(project.label, L"In elsewhere");
  EXPECT_TRUE(project.disabled);
  EXPECT_EQ(shown(top, 5).label, L"Quit Lidwarden");
}

}  // namespace
}  // namespace lw
