#include "laptop_edits.h"

#include <algorithm>
#include <system_error>

#include "common/paths.h"
#include "settings/files.h"

namespace lw::simtool {
namespace {

// The member `key` of `parent` as an object, replacing a hand-edited value of another type.
OrderedJson& object_at(OrderedJson& parent, const char* key) {
  OrderedJson& member = parent[key];
  if (!member.is_object()) member = OrderedJson::object();
  return member;
}

std::uint64_t full_capacity(const OrderedJson& battery) {
  const OrderedJson* full = get_member(battery, "full_mwh");
  const auto value = full != nullptr ? number_as_u64(*full) : std::nullopt;
  return std::min<std::uint64_t>(value.value_or(52000), 0xFFFFFFFFu);
}

void put_charge(OrderedJson& battery, int percent) {
  battery["present"] = true;
  battery["percent"] = percent;
  battery["remaining_mwh"] = full_capacity(battery) * static_cast<std::uint64_t>(percent) / 100;
}

// Finds a clickable entry (an action or a check item) anywhere in the menu tree.
const OrderedJson* find_entry(const OrderedJson& items, const std::string& id) {
  if (!items.is_array()) return nullptr;
  for (const auto& item : items) {
    const auto kind = get_string(item, "kind");
    if ((kind == "action" || kind == "check") && get_string(item, "id") == id) return &item;
    if (const OrderedJson* children = get_member(item, "items")) {
      if (const OrderedJson* found = find_entry(*children, id)) return found;
    }
  }
  return nullptr;
}

}  // namespace

std::string step_text(std::int64_t seconds) {
  const std::int64_t size = seconds < 0 ? -seconds : seconds;
  if (size != 0 && size % 3600 == 0) return std::to_string(size / 3600) + " h";
  if (size != 0 && size % 60 == 0) return std::to_string(size / 60) + " min";
  return std::to_string(size) + " s";
}

Outcome make_laptop(const std::filesystem::path& file, bool force) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec) && !force) {
    return failed(path_to_utf8(file) + " already exists; add --force to replace it with a fresh laptop.\n");
  }
  // A Windows-like user folder: APPDATA inside it, as the app expects on Windows.
  const std::filesystem::path home = file.parent_path() / path_from_utf8(path_to_utf8(file.stem()) + "-home");
  const std::filesystem::path appdata = home / "AppData" / "Roaming";
  OrderedJson doc = os::default_machine();
  doc["environment"] = {{"USERPROFILE", path_to_utf8(home)}, {"APPDATA", path_to_utf8(appdata)}};
  // Through a machine of our own, so an app running on the file takes turns with us.
  os::SimMachine machine(file);
  machine.change([&doc](OrderedJson& current) { current = doc; });
  if (!machine.problem().empty()) {
    // The machine leaves a broken file alone; asked to replace it, we write it whole.
    if (auto error = write_atomic(file, to_file_text(doc))) {
      return failed("Can't write " + path_to_utf8(file) + ": " + *error + "\n");
    }
  }
  return done("Made a simulated laptop in " + path_to_utf8(file) + ".\nThe app keeps its data in " +
              path_to_utf8(appdata / "Lidwarden") + " while it runs on it.\n");
}

Outcome set_lid(os::SimMachine& machine, bool closed) {
  machine.set_lid_closed(closed);
  return done(closed ? "Lid closed.\n" : "Lid open.\n");
}

Outcome set_charge(os::SimMachine& machine, int percent) {
  machine.change([percent](OrderedJson& doc) { put_charge(object_at(doc, "battery"), percent); });
  return done("Battery at " + std::to_string(percent) + "%.\n");
}

Outcome drain_battery(os::SimMachine& machine, int points) {
  std::optional<int> before;
  int after = 0;
  machine.change([&](OrderedJson& doc) {
    OrderedJson& battery = object_at(doc, "battery");
    const auto percent = get_number(battery, "percent");
    // 255 (or anything else out of range) is a charge the battery does not know.
    if (!percent || *percent < 0 || *percent > 100) return;
    before = static_cast<int>(*percent);
    after = std::max(*before - points, 0);
    put_charge(battery, after);
  });
  if (!before) return failed("The battery's charge is unknown; set it first with: lidwarden-sim battery PERCENT\n");
  return done("Battery drained from " + std::to_string(*before) + "% to " + std::to_string(after) + "%.\n");
}

Outcome set_charger(os::SimMachine& machine, bool plugged_in) {
  bool charging = false;
  machine.change([&](OrderedJson& doc) {
    OrderedJson& battery = object_at(doc, "battery");
    const double percent = get_number(battery, "percent").value_or(0);
    charging = plugged_in && get_bool(battery, "present").value_or(true) && percent < 100;
    battery["ac_line_status"] = plugged_in ? 1 : 0;
    battery["charging"] = charging;
    // A full battery on the charger neither charges nor drains; off the charger the
    // default laptop's draw, unless the file already says how fast it drains.
    const double rate = get_number(battery, "rate_mw").value_or(0);
    if (plugged_in) {
      battery["rate_mw"] = charging ? 20000 : 0;
    } else if (rate >= 0) {
      battery["rate_mw"] = -6500;
    }
  });
  if (!plugged_in) return done("Charger out: on battery.\n");
  return done(charging ? "Charger in: charging.\n" : "Charger in.\n");
}

Outcome move_clock(os::SimMachine& machine, std::int64_t seconds) {
  machine.advance_seconds(static_cast<double>(seconds));
  std::string offset = "0";
  machine.read([&](const OrderedJson& doc) {
    if (const OrderedJson* clock = get_member(doc, "clock")) {
      if (const OrderedJson* value = get_member(*clock, "offset_seconds")) offset = value->dump();
    }
  });
  return done("Moved the clock " + step_text(seconds) + (seconds < 0 ? " back" : " forward") +
              " (clock.offset_seconds is " + offset + " now).\n");
}

Outcome click_menu(os::SimMachine& machine, const std::string& id) {
  bool menu_shown = false;
  std::optional<std::string> label;
  machine.read([&](const OrderedJson& doc) {
    const OrderedJson* tray = get_member(doc, "tray");
    const OrderedJson* menu = tray != nullptr ? get_member(*tray, "menu") : nullptr;
    if (menu == nullptr || !menu->is_array() || menu->empty()) return;
    menu_shown = true;
    if (const OrderedJson* entry = find_entry(*menu, id)) label = get_string(*entry, "label").value_or("");
  });
  // Before the app is up there is no menu to check against: the click waits for it.
  if (!menu_shown) {
    machine.click_menu_item(id);
    return done("The app has no menu yet; the click on " + id + " waits until it has.\n");
  }
  if (!label) return failed("The app's menu has no entry " + id + " to click; lidwarden-sim menu lists them.\n");
  machine.click_menu_item(id);
  return done("Clicked \"" + *label + "\" (" + id + ").\n");
}

}  // namespace lw::simtool
