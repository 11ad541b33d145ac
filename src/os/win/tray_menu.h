// The tray icon's popup menu: a native menu built from the menu tree each time it opens,
// and the command numbers that lead a choice back to the entry's id. UI thread only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/menu_item.h"
#include "os/win/handle.h"

namespace lw::os::win {

// The command numbers of a tree: every entry but separators, numbered from 1 in a
// depth-first walk, parents before their children. Element n - 1 is the id of command n.
// Text rows and submenus get a number too, so an open menu can be found and changed by
// it, but they are never chosen.
std::vector<std::string> command_ids(const std::vector<MenuItem>& tree);

// The id of the entry a popup returned; nothing for 0 (closed without a choice) or a
// number it does not know.
std::optional<std::string> id_of_command(const std::vector<std::string>& ids, UINT command);

// Changes, in `tree`, the label of every entry with the id of one of `entries`, and the
// check mark when it is a check item. Kinds and children stay.
void update_tree(std::vector<MenuItem>& tree, const std::vector<MenuItem>& entries);

// A native popup menu of one tree.
struct PopupMenu {
  Menu menu;
  std::vector<std::string> ids;  // command_ids() of the tree it was built from
  // Where command n sits (element n - 1), to change it while the menu is open.
  struct Place {
    HMENU parent = nullptr;
    UINT position = 0;
    MenuItem::Kind kind = MenuItem::Kind::kText;
  };
  std::vector<Place> places;
};

// Nothing when the system cannot make the menu.
std::optional<PopupMenu> build_popup(const std::vector<MenuItem>& tree);

// Changes the labels and check marks of the popup's entries with the ids of `entries`,
// the same way update_tree does, so an open menu shows them at once.
void update_popup(const PopupMenu& popup, const std::vector<MenuItem>& entries);

// "&" marks the next letter as the menu's keyboard shortcut; a label is shown as written.
std::wstring menu_label(const std::string& utf8);

}  // namespace lw::os::win
