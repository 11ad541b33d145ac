/*
 * Keeps the tray menu as a flat vector in which an entry's index is its number on the bus, and
 * writes it out in dbusmenu's shapes. Installing a tree rebuilds the vector and raises the
 * revision; updating changes labels and check marks in place, so numbers stay valid until the next
 * install. Which properties an entry has is decided in one helper for both the layout and the
 * single-property answers, with the root handled apart. Writing a layout or an item indexes the
 * vector directly, so callers have to check the number with contains() first.
 */
#include "os/linux/sni_menu.h"

#include <algorithm>
#include <variant>

#include "os/linux/sni_bus.h"

namespace lw::os::sni {
namespace {

using Value = std::variant<const char*, std::int32_t, bool>;

const char* signature_of(const Value& value) {
  // Indexed by the variant's alternative, so the order has to follow Value's: an int32 has index 1
  // and gives "i".
  static const char* const kSignatures[] = {"s", "i", "b"};
  return kSignatures[value.index()];
}

void put_value(DBusMessageIter* it, const Value& value) {
  if (const auto* text = std::get_if<const char*>(&value)) {
    put_string(it, *text);
  } else if (const auto* number = std::get_if<std::int32_t>(&value)) {
    put_int(it, *number);
  } else {
    put_bool(it, std::get<bool>(value));
  }
}

bool wanted(const Names& names, const char* name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// The properties dbusmenu knows an entry by; defaults (visible, enabled, a standard item)
// are left out, as hosts assume them.
template <typename Visit>
void for_each_property(MenuItem::Kind kind, const std::string& label, bool checked, Visit&& visit) {
  using Kind = MenuItem::Kind;
  // A separator is nothing but its type, so it gets no label or toggle.
  if (kind == Kind::kSeparator) {
    visit("type", Value{"separator"});
    return;
  }
  // The value borrows the label's characters and is good only during the visit.
  visit("label", Value{label.c_str()});
  if (kind == Kind::kText) visit("enabled", Value{false});
  if (kind == Kind::kCheck) {
    visit("toggle-type", Value{"checkmark"});
    // Wrapped as int32 because dbusmenu wants 1 or 0 here; a plain bool would go out with
    // signature "b".
    visit("toggle-state", Value{std::int32_t{checked ? 1 : 0}});
  }
  if (kind == Kind::kSubmenu) visit("children-display", Value{"submenu"});
}

}  // namespace

// Makes the text fit for the bus first, then doubles underscores: "a_b" becomes "a__b". add() and
// update() both use it, so update() compares like with like.
std::string menu_label(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (char c : bus_text(label)) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

void MenuLayout::install(const std::vector<MenuItem>& tree) {
  // Drops the old entries and puts the root at index 0, where add() expects its first parent.
  nodes_.assign(1, Node{});
  add(tree, 0);
  ++revision_;
}

// Numbers entries depth first. For A, a submenu B holding C, and then D, they get 1, 2, 3 and 4,
// and the root's children are 1, 2 and 4.
void MenuLayout::add(const std::vector<MenuItem>& items, std::int32_t parent) {
  for (const MenuItem& item : items) {
    const auto id = static_cast<std::int32_t>(nodes_.size());
    // The parent is looked up by index each time, as push_back may move the nodes and leave a
    // reference dangling.
    nodes_[static_cast<std::size_t>(parent)].children.push_back(id);
    Node node;
    node.kind = item.kind;
    if (item.kind != MenuItem::Kind::kSeparator) {
      node.key = item.id;
      node.label = menu_label(item.label);
      node.checked = item.kind == MenuItem::Kind::kCheck && item.checked;
    }
    // Has to come before the recursion, which looks this node up by its number and counts on from
    // the vector's size.
    nodes_.push_back(std::move(node));
    if (item.kind == MenuItem::Kind::kSubmenu) add(item.items, id);
  }
}

// Searches just the top level of `entries`, and the first match wins. Nodes without a match keep
// their state.
std::vector<std::int32_t> MenuLayout::update(const std::vector<MenuItem>& entries) {
  std::vector<std::int32_t> changed;
  for (std::size_t i = 1; i < nodes_.size(); ++i) {
    Node& node = nodes_[i];
    if (node.kind == MenuItem::Kind::kSeparator) continue;
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const MenuItem& e) { return e.id == node.key; });
    if (entry == entries.end()) continue;
    std::string label = menu_label(entry->label);
    // Entries without a check mark compare equal to themselves here, so just their label can count
    // as a change.
    const bool checked = node.kind == MenuItem::Kind::kCheck ? entry->checked : node.checked;
    if (label == node.label && checked == node.checked) continue;
    node.label = std::move(label);
    node.checked = checked;
    changed.push_back(static_cast<std::int32_t>(i));
  }
  return changed;
}

std::optional<std::string> MenuLayout::clicked(std::int32_t id) const {
  if (!contains(id)) return std::nullopt;
  const Node& node = nodes_[static_cast<std::size_t>(id)];
  // Text, separators and submenus, the root among them, choose nothing.
  if (node.kind != MenuItem::Kind::kAction && node.kind != MenuItem::Kind::kCheck) return std::nullopt;
  return node.key;
}

void MenuLayout::append_properties(DBusMessageIter* map, const Node& node, const Names& names) const {
  // The root is recognised by its address, so callers must pass a reference into nodes_, not a
  // copy.
  if (&node == &nodes_[0]) {
    if (wanted(names, "children-display")) put_entry(map, "children-display", "s", [](DBusMessageIter* v) {
        put_string(v, "submenu");
      });
    return;
  }
  for_each_property(node.kind, node.label, node.checked, [&](const char* name, const Value& value) {
    if (!wanted(names, name)) return;
    put_entry(map, name, signature_of(value), [&](DBusMessageIter* v) { put_value(v, value); });
  });
}

void MenuLayout::append_item(DBusMessageIter* it, std::int32_t id, const Names& names) const {
  put_container(it, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* item) {
    put_int(item, id);
    put_container(item, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter* map) {
      append_properties(map, nodes_[static_cast<std::size_t>(id)], names);
    });
  });
}

// With depth 1 the children are written with depth 0, which leaves their own child arrays empty
// but present, as the signature demands. A negative depth is passed on as -1 and never runs out.
void MenuLayout::append_layout(DBusMessageIter* it, std::int32_t id, int depth, const Names& names) const {
  const Node& node = nodes_[static_cast<std::size_t>(id)];
  put_container(it, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* item) {
    put_int(item, id);
    put_container(item, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter* map) { append_properties(map, node, names); });
    put_container(item, DBUS_TYPE_ARRAY, "v", [&](DBusMessageIter* children) {
      if (depth == 0) return;
      for (std::int32_t child : node.children) {
        // A D-Bus signature cannot refer to itself, so each child travels inside a variant.
        put_container(children, DBUS_TYPE_VARIANT, "(ia{sv}av)", [&](DBusMessageIter* v) {
          append_layout(v, child, depth < 0 ? -1 : depth - 1, names);
        });
      }
    });
  });
}

bool MenuLayout::append_property(DBusMessageIter* it, std::int32_t id, const std::string& name) const {
  if (!contains(id)) return false;
  bool found = false;
  const Node& node = nodes_[static_cast<std::size_t>(id)];
  if (id == 0) {
    if (name != "children-display") return false;
    put_container(it, DBUS_TYPE_VARIANT, "s", [](DBusMessageIter* v) { put_string(v, "submenu"); });
    return true;
  }
  for_each_property(node.kind, node.label, node.checked, [&](const char* property, const Value& value) {
    // The visit cannot be stopped early, so the flag skips what follows the match; if nothing
    // matches, nothing is written.
    if (found || name != property) return;
    found = true;
    put_container(it, DBUS_TYPE_VARIANT, signature_of(value), [&](DBusMessageIter* v) { put_value(v, value); });
  });
  return found;
}

}  // namespace lw::os::sni
