/*
 * Turns a tree of menu items into a native popup, leads the number the popup returns back to an
 * entry's id, and changes labels and check marks in the stored tree and in a popup that is
 * showing. What ties these together is the numbering: collect_ids and fill walk the tree in the
 * same order, and fill stores ids and places side by side under that number. A change to one walk
 * has to be made in the other too.
 */
#include "os/win/tray_menu.h"

#include "os/win/text.h"

namespace lw::os::win {
namespace {

void collect_ids(const std::vector<MenuItem>& items, std::vector<std::string>& ids) {
  for (const MenuItem& item : items) {
    if (item.kind == MenuItem::Kind::kSeparator) continue;
    ids.push_back(item.id);
    if (item.kind == MenuItem::Kind::kSubmenu) collect_ids(item.items, ids);
  }
}

// Looks through the top level of `entries` only, and the first match wins when an id occurs twice.
// The pointer leads into `entries`, so it lasts only while that vector stays unchanged.
const MenuItem* find_entry(const std::vector<MenuItem>& entries, const std::string& id) {
  for (const MenuItem& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

UINT state_of(const MenuItem& item) {
  switch (item.kind) {
    case MenuItem::Kind::kText:
      return MFS_DISABLED;
    case MenuItem::Kind::kCheck:
      return item.checked ? MFS_CHECKED : MFS_UNCHECKED;
    default:
      return MFS_ENABLED;
  }
}

// Fills `menu` with `items`, numbering them on from the popup's last command in the order
// command_ids() does.
bool fill(HMENU menu, const std::vector<MenuItem>& items, PopupMenu& popup) {
  UINT position = 0;
  for (const MenuItem& item : items) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    if (item.kind == MenuItem::Kind::kSeparator) {
      info.fMask = MIIM_FTYPE;
      info.fType = MFT_SEPARATOR;
      if (!::InsertMenuItemW(menu, position++, TRUE, &info)) return false;
      continue;
    }
    // Taken before the recursion, so a parent's number is lower than its children's. For A, a
    // separator, B holding C, then D, the commands are 1, 2, 3 and 4, while B sits at position 2:
    // a separator uses up a position but no number.
    const auto command = static_cast<UINT>(popup.ids.size() + 1);
    popup.ids.push_back(item.id);
    popup.places.push_back({menu, position, item.kind});
    std::wstring label = menu_label(item.label);
    info.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_ID | MIIM_STATE;
    info.fType = MFT_STRING;
    info.dwTypeData = label.data();
    info.wID = command;
    info.fState = state_of(item);
    Menu submenu;
    if (item.kind == MenuItem::Kind::kSubmenu) {
      submenu.reset(::CreatePopupMenu());
      // Filled before it is attached, so on a failure here `submenu` still owns the menu and
      // destroys it.
      if (!submenu || !fill(submenu.get(), item.items, popup)) return false;
      info.fMask |= MIIM_SUBMENU;
      info.hSubMenu = submenu.get();
    }
    if (!::InsertMenuItemW(menu, position++, TRUE, &info)) return false;
    // Attached: the parent menu destroys it from now on.
    if (submenu) (void)submenu.release();
  }
  return true;
}

}  // namespace

std::vector<std::string> command_ids(const std::vector<MenuItem>& tree) {
  std::vector<std::string> ids;
  collect_ids(tree, ids);
  return ids;
}

std::optional<std::string> id_of_command(const std::vector<std::string>& ids, UINT command) {
  // With three ids, command 3 gives ids[2], while 0 and 4 give nothing.
  if (command == 0 || command > ids.size()) return std::nullopt;
  return ids[command - 1];
}

void update_tree(std::vector<MenuItem>& tree, const std::vector<MenuItem>& entries) {
  for (MenuItem& item : tree) {
    if (item.kind == MenuItem::Kind::kSeparator) continue;
    if (const MenuItem* entry = find_entry(entries, item.id)) {
      item.label = entry->label;
      if (item.kind == MenuItem::Kind::kCheck) item.checked = entry->checked;
    }
    // Runs whether or not the submenu itself matched, since `entries` is a flat list that can name
    // items at any depth.
    if (item.kind == MenuItem::Kind::kSubmenu) update_tree(item.items, entries);
  }
}

std::optional<PopupMenu> build_popup(const std::vector<MenuItem>& tree) {
  PopupMenu popup;
  popup.menu.reset(::CreatePopupMenu());
  if (!popup.menu || !fill(popup.menu.get(), tree, popup)) return std::nullopt;
  return popup;
}

void update_popup(const PopupMenu& popup, const std::vector<MenuItem>& entries) {
  for (std::size_t i = 0; i < popup.ids.size(); ++i) {
    const MenuItem* entry = find_entry(entries, popup.ids[i]);
    if (entry == nullptr) continue;
    const PopupMenu::Place& place = popup.places[i];
    std::wstring label = menu_label(entry->label);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = label.data();
    if (place.kind == MenuItem::Kind::kCheck) {
      // Only the check mark changes: the entry under the pointer stays highlighted.
      MENUITEMINFOW now{};
      now.cbSize = sizeof now;
      now.fMask = MIIM_STATE;
      if (::GetMenuItemInfoW(place.parent, place.position, TRUE, &now)) {
        info.fMask |= MIIM_STATE;
        // Swaps the check bit and keeps the rest: a checked, highlighted entry reads 0x88, and
        // unchecking it writes 0x80.
        info.fState = (now.fState & ~static_cast<UINT>(MFS_CHECKED)) | (entry->checked ? MFS_CHECKED : 0u);
      }
    }
    ::SetMenuItemInfoW(place.parent, place.position, TRUE, &info);
  }
}

std::wstring menu_label(const std::string& utf8) {
  const std::wstring wide = widen(utf8);
  std::wstring label;
  label.reserve(wide.size());
  for (const wchar_t c : wide) {
    // "R&D" becomes "R&&D", which the menu draws as "R&D".
    if (c == L'&') label += L'&';
    label += c;
  }
  return label;
}

}  // namespace lw::os::win
