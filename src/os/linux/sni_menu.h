// The tray menu as the dbusmenu interface (com.canonical.dbusmenu) sees it: the installed
// tree flattened into numbered entries, and the layout and property answers built from it.
// Not thread-safe: the tray keeps it under its own lock.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/os.h"

namespace lw::os::sni {

// Property names a host asked for; none means all of them.
using Names = std::vector<std::string>;

// dbusmenu treats "_" as the mark before a keyboard accelerator; a literal one is doubled.
std::string menu_label(const std::string& label);

class MenuLayout {
 public:
  // Numbers follow the tree's order, so the same tree always gets the same numbers; the
  // root is 0.
  void install(const std::vector<MenuItem>& tree);
  // Changes the label (and for check items the check mark) of each entry whose MenuItem id
  // is one of these; returns the numbers of the entries that changed.
  std::vector<std::int32_t> update(const std::vector<MenuItem>& entries);

  std::uint32_t revision() const { return revision_; }
  bool contains(std::int32_t id) const { return id >= 0 && static_cast<std::size_t>(id) < nodes_.size(); }
  // The MenuItem id a click on entry `id` chooses: actions and check items only.
  std::optional<std::string> clicked(std::int32_t id) const;

  // (ia{sv}av): entry `id` with its children down `depth` levels (-1: all of them).
  void append_layout(DBusMessageIter* it, std::int32_t id, int depth, const Names& names) const;
  // (ia{sv}): entry `id` with its properties.
  void append_item(DBusMessageIter* it, std::int32_t id, const Names& names) const;
  // The value of one property as a variant; false when the entry does not have it.
  bool append_property(DBusMessageIter* it, std::int32_t id, const std::string& name) const;

 private:
  struct Node {
    MenuItem::Kind kind = MenuItem::Kind::kSubmenu;
    std::string key;    // the MenuItem id
    std::string label;  // as shown: valid UTF-8, underscores doubled
    bool checked = false;
    std::vector<std::int32_t> children;
  };
  void add(const std::vector<MenuItem>& items, std::int32_t parent);
  void append_properties(DBusMessageIter* map, const Node& node, const Names& names) const;

  std::vector<Node> nodes_{Node{}};
  std::uint32_t revision_ = 0;
};

}  // namespace lw::os::sni
