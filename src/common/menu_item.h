// One entry of the tray menu tree, as the menu builder makes it and the tray shells show
// it (the Windows popup menu, the simulated laptop's machine file).
#pragma once

#include <string>
#include <vector>

namespace lw {

struct MenuItem {
  enum class Kind { kText, kAction, kCheck, kSubmenu, kSeparator };
  Kind kind = Kind::kText;
  std::string id;     // empty for separators
  std::string label;  // empty for separators
  bool checked = false;        // check items only
  std::vector<MenuItem> items;  // submenus only
  bool operator==(const MenuItem&) const = default;
};

}  // namespace lw
