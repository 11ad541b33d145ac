// The simulated laptop's tray: what the program shows is written to "tray" in the machine
// document, and the clicks listed there are delivered to the program one by one.
#include "os/sim/sim_tray.h"

#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

namespace lw::os {
namespace {

constexpr std::chrono::milliseconds kClickPoll{200};

const char* kind_name(MenuItem::Kind kind) {
  switch (kind) {
    case MenuItem::Kind::kText: return "text";
    case MenuItem::Kind::kAction: return "action";
    case MenuItem::Kind::kCheck: return "check";
    case MenuItem::Kind::kSubmenu: return "submenu";
    case MenuItem::Kind::kSeparator: return "separator";
  }
  return "text";
}

OrderedJson menu_json(const std::vector<MenuItem>& items) {
  OrderedJson list = OrderedJson::array();
  for (const MenuItem& item : items) {
    OrderedJson o = OrderedJson::object();
    o["kind"] = kind_name(item.kind);
    if (item.kind != MenuItem::Kind::kSeparator) {
      o["id"] = item.id;
      o["label"] = item.label;
    }
    if (item.kind == MenuItem::Kind::kCheck) o["checked"] = item.checked;
    if (item.kind == MenuItem::Kind::kSubmenu) o["items"] = menu_json(item.items);
    list.push_back(std::move(o));
  }
  return list;
}

void update_entry(OrderedJson& list, const MenuItem& entry) {
  if (!list.is_array()) return;
  for (auto& item : list) {
    if (!item.is_object()) continue;
    if (get_string(item, "id") == entry.id) {
      item["label"] = entry.label;
      if (get_string(item, "kind") == "check") item["checked"] = entry.checked;
    }
    if (item.contains("items")) update_entry(item["items"], entry);
  }
}

OrderedJson& tray(OrderedJson& doc) {
  OrderedJson& t = doc["tray"];
  if (!t.is_object()) t = OrderedJson::object();
  return t;
}

// The process that shows the icon: once it has ended, the icon is gone, as Windows takes a
// dead program's icon out of the notification area.
OrderedJson owner() {
  const std::uint32_t pid = current_process_id();
  return OrderedJson{{"pid", pid}, {"start", real_running_start(pid).value_or(0)}};
}

}  // namespace

void SimTrayLoop::set_tray_icon(int state, const TrayPainter&) {
  const OrderedJson shown_by = owner();
  machine_.change([&](OrderedJson& doc) {
    tray(doc)["icon_state"] = state;
    tray(doc)["owner"] = shown_by;
  });
}

void SimTrayLoop::set_tray_tooltip(const std::string& text) {
  machine_.change([&](OrderedJson& doc) { tray(doc)["tooltip"] = text; });
}

void SimTrayLoop::install_tray_menu(const std::vector<MenuItem>& tree) {
  const OrderedJson menu = menu_json(tree);
  machine_.change([&](OrderedJson& doc) { tray(doc)["menu"] = menu; });
}

void SimTrayLoop::update_tray_entries(const std::vector<MenuItem>& entries) {
  machine_.change([&](OrderedJson& doc) {
    OrderedJson& menu = tray(doc)["menu"];
    for (const MenuItem& entry : entries) update_entry(menu, entry);
  });
}

std::optional<std::chrono::milliseconds> SimTrayLoop::poll_interval() { return kClickPoll; }

void SimTrayLoop::poll(UiHandler& handler) {
  // Taken from the document first, delivered afterwards: the handler may write the
  // document itself.
  std::vector<OrderedJson> clicks;
  machine_.change([&](OrderedJson& doc) {
    OrderedJson& list = tray(doc)["clicks"];
    if (!list.is_array() || list.empty()) return;
    clicks.assign(list.begin(), list.end());
    list = OrderedJson::array();
  });
  for (const auto& click : clicks) {
    if (const auto id = get_string(click, "menu_item")) {
      handler.on_menu_item(*id);
    } else if (get_member(click, "tray_icon") != nullptr) {
      handler.on_tray_click();
    }
  }
}

}  // namespace lw::os
