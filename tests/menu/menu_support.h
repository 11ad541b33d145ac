// Reading menu trees in tests: find an entry by id, print a tree one line per entry.
#pragma once

#include <string>
#include <vector>

#include "common/menu_item.h"

namespace lw::test {

inline const MenuItem* find_item(const std::vector<MenuItem>& items, const std::string& id) {
  for (const MenuItem& item : items) {
    if (item.kind != MenuItem::Kind::kSeparator && item.id == id) return &item;
    if (const MenuItem* inner = find_item(item.items, id)) return inner;
  }
  return nullptr;
}

// "T" text row, "A" action, "C+"/"C-" check item ticked or not, "S" submenu, "-" separator;
// children indented by two blanks.
inline void print_tree(const std::vector<MenuItem>& items, std::string& out, const std::string& indent = "") {
  for (const MenuItem& item : items) {
    out += indent;
    switch (item.kind) {
      case MenuItem::Kind::kText: out += "T "; break;
      case MenuItem::Kind::kAction: out += "A "; break;
      case MenuItem::Kind::kCheck: out += item.checked ? "C+ " : "C- "; break;
      case MenuItem::Kind::kSubmenu: out += "S "; break;
      case MenuItem::Kind::kSeparator: out += "-\n"; continue;
    }
    out += item.id + " | " + item.label + "\n";
    print_tree(item.items, out, indent + "  ");
  }
}

inline std::string print_tree(const std::vector<MenuItem>& items) {
  std::string out;
  print_tree(items, out);
  return out;
}

// The ids of the direct children of the entry `id`, separators as "-".
inline std::vector<std::string> child_ids(const std::vector<MenuItem>& items, const std::string& id) {
  std::vector<std::string> ids;
  if (const MenuItem* parent = find_item(items, id)) {
    for (const MenuItem& child : parent->items) {
      ids.push_back(child.kind == MenuItem::Kind::kSeparator ? "-" : child.id);
    }
  }
  return ids;
}

}  // namespace lw::test
