#include "summary.h"

#include <vector>

#include "agent_edits.h"
#include "common/formats.h"

namespace lw::simtool {
namespace {

constexpr std::size_t kLabelWidth = 18;
constexpr std::size_t kNotificationsShown = 3;

const OrderedJson& member(const OrderedJson& parent, std::string_view key) {
  static const OrderedJson missing;
  const OrderedJson* found = get_member(parent, key);
  return found != nullptr ? *found : missing;
}

std::optional<std::int64_t> whole(const OrderedJson& value) {
  return value.is_number() ? number_as_i64(value) : std::nullopt;
}

// A labelled block: the first line beside the label, the rest under it.
void add(std::string& text, std::string_view label, const std::vector<std::string>& lines) {
  const std::string pad(kLabelWidth, ' ');
  std::string head = std::string(label) + ":";
  head.resize(kLabelWidth, ' ');
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? head : pad) + lines[i] + "\n";
}

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) return lines;
    from = end + 1;
  }
}

std::string battery_line(const OrderedJson& battery) {
  if (!get_bool(battery, "present").value_or(true)) return "none";
  const auto percent = whole(member(battery, "percent"));
  std::string line = percent && *percent >= 0 && *percent <= 100 ? std::to_string(*percent) + "%" : "charge unknown";
  const auto ac = whole(member(battery, "ac_line_status")).value_or(0);
  if (ac == 1) {
    line += get_bool(battery, "charging").value_or(false) ? ", plugged in, charging" : ", plugged in";
  } else {
    line += ac == 0 ? ", on battery" : ", charger unknown";
  }
  return line;
}

std::string clock_line(const OrderedJson& clock, std::int64_t now_unix) {
  std::string line = clock_time_text(now_unix) + " on the simulated clock";
  const OrderedJson& offset = member(clock, "offset_seconds");
  if (offset.is_number() && offset.get<double>() != 0) line += " (clock.offset_seconds " + offset.dump() + ")";
  return line;
}

std::string icon_line(const OrderedJson& tray) {
  switch (whole(member(tray, "icon_state")).value_or(-1)) {
    case 0: return "grey (not keeping the laptop awake)";
    case 1: return "green (keeping the laptop awake)";
    case 2: return "green rim (wants to keep it awake, but something stops it)";
    default: return "not shown yet";
  }
}

// Whether the app that wrote the tray still runs; a tray written before the owner was
// recorded counts as shown.
bool tray_shown(const OrderedJson& tray, const RunningStart& running_start) {
  const OrderedJson& owner = member(tray, "owner");
  if (!owner.is_object()) return true;
  const auto pid = whole(member(owner, "pid"));
  const auto start = whole(member(owner, "start"));
  if (!pid || *pid <= 0 || *pid > 0xFFFFFFFF || !running_start) return true;
  const auto running = running_start(static_cast<std::uint32_t>(*pid));
  return running && (!start || *start == 0 || static_cast<std::int64_t>(*running) == *start);
}

std::string power_mode_name(const std::string& guid) {
  if (guid == "961cc777-2547-4f9d-8174-7d86181b8a7a") return "Best power efficiency";
  if (guid == "00000000-0000-0000-0000-000000000000") return "Balanced";
  if (guid == "3af9b8d9-7c97-431d-ad78-34a8bfea439f") return "Better battery";
  if (guid == "ded574b5-45a0-4f42-8737-46345c09c238") return "Best performance";
  return guid;
}

// The power mode (Windows' overlay) of each power source, by the names Windows gives them.
std::string power_mode_line(const OrderedJson& power) {
  const OrderedJson& overlay = member(power, "overlay");
  if (!get_bool(overlay, "functions_present").value_or(false)) return "not on this laptop";
  const auto mode = [&](const char* source) {
    return power_mode_name(get_string(overlay, source).value_or("00000000-0000-0000-0000-000000000000"));
  };
  return "plugged in " + mode("ac") + ", on battery " + mode("dc");
}

std::string kinds_text(const OrderedJson& kinds) {
  std::string text;
  if (!kinds.is_array()) return text;
  for (const auto& kind : kinds) {
    if (!kind.is_string()) continue;
    text += (text.empty() ? "" : ", ") + kind.get<std::string>();
  }
  return text;
}

std::vector<std::string> request_lines(const OrderedJson& requests) {
  std::vector<std::string> lines;
  const OrderedJson& held = member(requests, "held");
  if (held.is_array()) {
    for (const auto& request : held) {
      // Appended piece by piece: GCC 12 takes `"\"" + std::string` for an overlapping copy.
      std::string line = "\"";
      line += get_string(request, "reason").value_or("");
      line += "\" (" + kinds_text(member(request, "kinds")) + ")";
      lines.push_back(std::move(line));
    }
  }
  if (const std::string state = kinds_text(member(requests, "execution_state")); !state.empty()) {
    lines.push_back("execution state: " + state);
  }
  if (lines.empty()) lines.push_back("none");
  return lines;
}

std::string action_name(const OrderedJson& value) {
  switch (whole(value).value_or(-1)) {
    case 0: return "Do nothing";
    case 1: return "Sleep";
    case 2: return "Hibernate";
    case 3: return "Shut down";
    default: return value.is_null() ? "?" : value.dump();
  }
}

std::vector<std::string> lid_action_lines(const OrderedJson& power) {
  std::vector<std::string> lines;
  const auto active = get_string(power, "active_plan");
  const OrderedJson& plans = member(power, "plans");
  if (!plans.is_array()) return {"no plans"};
  for (const auto& plan : plans) {
    const OrderedJson& action = member(member(plan, "settings"), "lid_close_action");
    std::string line = get_string(plan, "name").value_or("?");
    if (active && get_string(plan, "guid") == active) line += " (active)";
    line += ": plugged in " + action_name(member(action, "ac")) + ", on battery " + action_name(member(action, "dc"));
    lines.push_back(line);
  }
  if (lines.empty()) lines.push_back("no plans");
  return lines;
}

std::string sleep_line(const OrderedJson& sleep) {
  const OrderedJson& requests = member(sleep, "requests");
  if (!requests.is_array() || requests.empty()) return "none";
  const OrderedJson& last = requests.back();
  const auto at = whole(member(last, "unix"));
  return std::to_string(requests.size()) + ", the last: " + get_string(last, "kind").value_or("?") +
         (at ? " at " + clock_time_text(*at) : "");
}

std::string wake_line(const OrderedJson& timer) {
  if (!get_bool(timer, "armed").value_or(false)) return "not armed";
  const auto due = whole(member(timer, "due_unix"));
  return due ? "due at " + clock_time_text(*due) : "armed";
}

std::vector<std::string> notification_lines(const OrderedJson& notifications) {
  const OrderedJson& shown = member(notifications, "shown");
  if (!shown.is_array() || shown.empty()) return {"none"};
  std::vector<std::string> lines;
  lines.push_back(std::to_string(shown.size()) + (shown.size() > kNotificationsShown ? " shown, the latest:" : " shown:"));
  const std::size_t first = shown.size() > kNotificationsShown ? shown.size() - kNotificationsShown : 0;
  for (std::size_t i = first; i < shown.size(); ++i) {
    const auto at = whole(member(shown[i], "unix"));
    lines.push_back((at ? clock_time_text(*at) + "  " : std::string()) + one_line(get_string(shown[i], "title").value_or("")) +
                    ": " + one_line(get_string(shown[i], "body").value_or("")));
  }
  return lines;
}

void add_menu(std::string& text, const OrderedJson& items, std::size_t depth, std::size_t id_width) {
  if (!items.is_array()) return;
  for (const auto& item : items) {
    const auto kind = get_string(item, "kind").value_or("");
    if (kind == "separator") continue;
    const bool clickable = kind == "action" || kind == "check";
    std::string id = clickable ? get_string(item, "id").value_or("") : "";
    id.resize(id_width, ' ');
    std::string label = get_string(item, "label").value_or("");
    if (kind == "check") label = (get_bool(item, "checked").value_or(false) ? "[x] " : "[ ] ") + label;
    text += id + "  " + std::string(2 * depth, ' ') + one_line(label) + "\n";
    if (kind == "submenu") add_menu(text, member(item, "items"), depth + 1, id_width);
  }
}

std::size_t widest_id(const OrderedJson& items) {
  std::size_t width = 0;
  if (!items.is_array()) return width;
  for (const auto& item : items) {
    width = std::max(width, get_string(item, "id").value_or("").size());
    width = std::max(width, widest_id(member(item, "items")));
  }
  return width;
}

}  // namespace

std::string summary_text(const OrderedJson& doc, std::int64_t now_unix, const RunningStart& running_start) {
  std::string text;
  add(text, "Lid", {get_string(member(doc, "lid"), "state").value_or("open")});
  add(text, "Battery", {battery_line(member(doc, "battery"))});
  add(text, "Clock", {clock_line(member(doc, "clock"), now_unix)});
  std::vector<std::string> agents = agent_lines(doc);
  if (agents.empty()) agents.push_back("none started with lidwarden-sim");
  add(text, "Agents", agents);
  const OrderedJson& tray = member(doc, "tray");
  if (tray_shown(tray, running_start)) {
    add(text, "Tray icon", {icon_line(tray)});
    const auto tooltip = get_string(tray, "tooltip");
    add(text, "Tooltip", tooltip ? split_lines(*tooltip) : std::vector<std::string>{"none"});
  } else {
    add(text, "Tray icon", {"none (the app that showed it has ended)"});
  }
  add(text, "Power requests", request_lines(member(doc, "power_requests")));
  add(text, "Lid-close action", lid_action_lines(member(doc, "power")));
  add(text, "Power mode", {power_mode_line(member(doc, "power"))});
  add(text, "Sleep requests", {sleep_line(member(doc, "sleep"))});
  add(text, "Wake timer", {wake_line(member(doc, "wake_timer"))});
  add(text, "Notifications", notification_lines(member(doc, "notifications")));
  return text;
}

std::string menu_text(const OrderedJson& doc, const RunningStart& running_start) {
  if (!tray_shown(member(doc, "tray"), running_start)) return "The app that showed the menu has ended.\n";
  const OrderedJson& menu = member(member(doc, "tray"), "menu");
  if (!menu.is_array() || menu.empty()) return "The app has not installed its menu yet.\n";
  std::string text;
  add_menu(text, menu, 0, widest_id(menu));
  return text;
}

}  // namespace lw::simtool
