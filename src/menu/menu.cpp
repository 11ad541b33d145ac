#include "menu/menu.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "common/formats.h"
#include "common/text.h"

namespace lw {
namespace {

using Kind = MenuItem::Kind;

// Rows stay under this many scalar values so the popup stays narrow.
constexpr std::size_t kWarningRowLimit = 59;
constexpr const char* kNoHeatReadingText = "The heat guard has no reading on this laptop";

MenuItem text_row(std::string id, std::string label) { return {Kind::kText, std::move(id), std::move(label), false, {}}; }
MenuItem action_item(std::string id, std::string label) {
  return {Kind::kAction, std::move(id), std::move(label), false, {}};
}
MenuItem check_item(std::string id, std::string label, bool checked) {
  return {Kind::kCheck, std::move(id), std::move(label), checked, {}};
}
MenuItem submenu(std::string id, std::string label, std::vector<MenuItem> items) {
  return {Kind::kSubmenu, std::move(id), std::move(label), false, std::move(items)};
}
MenuItem separator() { return {Kind::kSeparator, {}, {}, false, {}}; }

const char* preset_title(Preset preset) {
  switch (preset) {
    case Preset::kLongest: return "Max Battery";
    case Preset::kBalanced: return "Balanced";
    case Preset::kSpeed: return "Full Speed";
  }
  return "Balanced";
}

std::string activity(const AgentRow& agent) {
  if (agent.working) return agent.hook_state == HookState::kWaiting ? "waiting for you" : "working";
  const bool idle_known = agent.idle_minutes && *agent.idle_minutes != 0;
  const std::string idle = idle_known ? duration_text(static_cast<double>(*agent.idle_minutes)) : "";
  if (agent.hook_state == HookState::kFinished) return idle_known ? "finished " + idle + " ago" : "finished";
  return idle_known ? "idle " + idle : "idle";
}

MenuItem agent_submenu(const AgentRow& agent) {
  std::string label = agent.name + " · " + activity(agent);
  if (!agent.keeps) label += " · tracked only";
  std::vector<MenuItem> items{check_item("track:" + agent.key, "Keeps the laptop awake", agent.keeps)};
  if (agent.project) items.push_back(text_row("proj:" + agent.key, "In " + *agent.project));
  return submenu("agent:" + agent.key, std::move(label), std::move(items));
}

MenuItem while_submenu(const MenuModel& model) {
  const auto watched = std::count_if(model.watch_choices.begin(), model.watch_choices.end(),
                                     [](const WatchChoice& c) { return c.watched; });
  std::string label = "Also While These Run";
  if (watched != 0) label += ": " + std::to_string(watched);
  std::vector<MenuItem> items{text_row("while:help", "Stays awake while any of these is busy")};
  for (const WatchChoice& choice : model.watch_choices) {
    items.push_back(check_item("watch:" + choice.id, choice.name, choice.watched));
  }
  if (model.watch_choices.empty()) items.push_back(text_row("while:none", "Busy apps show up here to pick from"));
  return submenu("while", std::move(label), std::move(items));
}

MenuItem closed_submenu(const MenuModel& model) {
  return submenu("closed", std::string("While Closed: ") + preset_title(model.preset),
                 {check_item("preset:longest", "Max Battery: pause chat, mail and office apps, slow browsers",
                             model.preset == Preset::kLongest),
                  check_item("preset:balanced", "Balanced: slow browsers and chat apps",
                             model.preset == Preset::kBalanced),
                  check_item("preset:speed", "Full Speed: leave every app alone", model.preset == Preset::kSpeed),
                  separator(),
                  check_item("lowpower", "Switch to power saver while closed", model.low_power_while_closed),
                  action_item("editconfig", "Per-app rules… (appRules in the settings file, see docs/config.md)")});
}

MenuItem quiet_submenu(const MenuModel& model) {
  const bool on = model.sleep_when_done;
  const std::string minutes = std::to_string(model.quiet_minutes);
  std::string label = on ? "Sleep: " + minutes + " min after work stops" : "Sleep: when agents close";
  std::vector<MenuItem> items;
  constexpr std::uint32_t kChoices[] = {2, 5, 10, 30};
  for (std::uint32_t n : kChoices) {
    items.push_back(check_item("quiet:" + std::to_string(n), std::to_string(n) + " min after work stops",
                               on && model.quiet_minutes == n));
  }
  if (on && std::find(std::begin(kChoices), std::end(kChoices), model.quiet_minutes) == std::end(kChoices)) {
    items.push_back(check_item("quiet:" + minutes, minutes + " min after work stops", true));
  }
  items.push_back(check_item("quiet:never", "Not while an agent is open", !on));
  return submenu("quiet", std::move(label), std::move(items));
}

MenuItem apps_submenu(const MenuModel& model) {
  std::vector<MenuItem> items;
  for (const AgentRow& agent : model.agents) items.push_back(agent_submenu(agent));
  if (model.agents.empty()) items.push_back(text_row("noagents", "No agents running"));
  for (const HoldRow& hold : model.holds) {
    std::string label = hold.reason;
    if (hold.until) label += " · until " + clock_time_text(static_cast<std::int64_t>(*hold.until));
    items.push_back(text_row("hold:" + hold.id, std::move(label)));
  }
  if (!model.holds.empty()) {
    items.push_back(action_item("release", model.holds.size() == 1 ? "End this hold" : "End all holds"));
  }
  items.push_back(separator());
  items.push_back(while_submenu(model));
  items.push_back(closed_submenu(model));
  items.push_back(quiet_submenu(model));
  return submenu("apps", "Apps and Agents", std::move(items));
}

std::string floor_label(std::uint32_t floor) {
  return floor == 0 ? "No limit" : "Stop at " + std::to_string(floor) + "%";
}

MenuItem floor_submenu(const MenuModel& model) {
  const std::uint32_t floor = model.battery_floor;
  std::string label = floor == 0 ? "Battery Limit: none" : "Battery Limit: " + std::to_string(floor) + "%";
  std::vector<MenuItem> items;
  constexpr std::uint32_t kChoices[] = {0, 10, 15, 20, 30, 50};
  for (std::uint32_t n : kChoices) {
    items.push_back(check_item("floor:" + std::to_string(n), floor_label(n), floor == n));
  }
  if (std::find(std::begin(kChoices), std::end(kChoices), floor) == std::end(kChoices)) {
    items.push_back(check_item("floor:" + std::to_string(floor), floor_label(floor), true));
  }
  if (model.below_limit_offered) {
    items.push_back(separator());
    items.push_back(action_item("override", "Keep going below the limit this time"));
  }
  return submenu("floor", std::move(label), std::move(items));
}

MenuItem phones_submenu(const MenuModel& model, std::int64_t now) {
  std::vector<MenuItem> items;
  for (const PhoneRow& phone : model.phones) {
    const std::string use = phone.last_used ? "used " + relative_day(*phone.last_used, now) : "not used yet";
    items.push_back(submenu("phonerow:" + phone.id, phone.name + " · " + use,
                            {action_item("phone:show:" + phone.id, "Show Pairing Code…"),
                             action_item("phone:revoke:" + phone.id, "Revoke this phone")}));
  }
  items.push_back(action_item("phone:pair", model.phones.empty() ? "Pair a Phone…" : "Pair Another Phone…"));
  if (!model.phones.empty()) {
    items.push_back(separator());
    if (model.relay_status) items.push_back(text_row("phone:status", *model.relay_status));
    items.push_back(model.phone_control_on ? action_item("phone:off", "Turn off phone control")
                                           : action_item("phone:on", "Turn on phone control"));
    if (model.phones.size() >= 2) items.push_back(action_item("phone:revokeall", "Revoke all phones"));
  }
  return submenu("phones", "Phones", std::move(items));
}

MenuItem waking_submenu(const MenuModel& model) {
  std::vector<MenuItem> items{
      text_row("checkin:help", "While asleep with the lid shut, check for a wake from the phone"),
      check_item("checkin:0", "Never", model.check_in_minutes == 0),
      check_item("checkin:15", "Every 15 min", model.check_in_minutes == 15),
      check_item("checkin:30", "Every 30 min", model.check_in_minutes == 30),
      check_item("checkin:60", "Every hour", model.check_in_minutes == 60)};
  if (model.wake_timers_off) {
    const std::vector<std::string> rows = wrap_words(*model.wake_timers_off);
    for (std::size_t i = 0; i < rows.size(); ++i) items.push_back(text_row("wakeoff:" + std::to_string(i), rows[i]));
  }
  items.push_back(separator());
  if (model.wake_at) {
    items.push_back(text_row("wakeat:info", "Wakes at " + clock_time_text(static_cast<std::int64_t>(*model.wake_at))));
    items.push_back(action_item("wakeat:off", "Cancel the scheduled wake"));
  } else {
    items.push_back(action_item("wakeat:7", "Wake at 07:00 tomorrow"));
  }
  return submenu("waking", "Waking Up", std::move(items));
}

MenuItem approvals_submenu(const MenuModel& model) {
  std::vector<MenuItem> items;
  if (model.approve_confirm_pending) {
    items = {text_row("approve:warn", "Claude Code and Codex will run any command and edit or delete any file "
                                      "without asking, in every project."),
             action_item("approve:confirm:work", "Turn on until the work finishes"),
             action_item("approve:confirm:time", "Turn on for 8 hours"),
             action_item("approve:confirm:manual", "Turn on until I turn it off")};
  } else {
    items = {check_item("approve:toggle", "Approve everything automatically (risky)", model.approve_on),
             text_row("approve:help", model.approve_status.value_or(
                                          "Claude Code and Codex run without asking; new sessions only. "
                                          "Never answers system prompts."))};
  }
  return submenu("approvals", model.approve_on ? "Approvals: everything approved" : "Approvals", std::move(items));
}

MenuItem settings_submenu(const MenuModel& model, std::int64_t now) {
  std::vector<MenuItem> items{floor_submenu(model), separator(),
                              check_item("notify", "Notify when an agent goes idle", model.notify_done),
                              check_item("onlyac", "Only stay awake on the charger", model.only_on_power)};
  // Turning the heat guard off is a choice only while it could matter: the laptop is
  // being kept awake and nothing blocks it.
  if (model.awake) items.push_back(check_item("heat", "Heat guard: sleep if it gets too hot", model.heat_guard));
  if (model.heat_unknown) items.push_back(text_row("heatinfo", kNoHeatReadingText));
  items.push_back(check_item("claudeapp", "Count the Claude app as an agent", model.count_claude_app));
  items.push_back(check_item("login", "Open at login", model.open_at_login));
  items.push_back(separator());
  if (!model.ntfy_topic.empty()) {
    items.push_back(action_item("ntfy:open", "Phone alerts: " + model.ntfy_topic));
    items.push_back(action_item("ntfy:off", "Turn off phone alerts"));
  } else {
    items.push_back(action_item("ntfy:on", "Phone alerts (ntfy)…"));
  }
  items.push_back(phones_submenu(model, now));
  items.push_back(separator());
  items.push_back(waking_submenu(model));
  items.push_back(approvals_submenu(model));
  items.push_back(separator());
  items.push_back(action_item("editconfig", "Edit settings file…"));
  items.push_back(action_item("openfolder", "Open Lidwarden folder"));
  if (!model.recent_sessions.empty()) {
    std::vector<MenuItem> rows;
    for (std::size_t i = 0; i < model.recent_sessions.size(); ++i) {
      rows.push_back(text_row("recent:" + std::to_string(i), model.recent_sessions[i]));
    }
    items.push_back(submenu("recent", "Recent", std::move(rows)));
  }
  return submenu("settings", "Settings", std::move(items));
}

// A click's id must name one entry, so repeats get "#n"; parsing drops that suffix again.
void number_repeated_ids(std::vector<MenuItem>& items, std::map<std::string, int>& seen) {
  for (MenuItem& item : items) {
    if (item.kind != Kind::kSeparator) {
      const int count = ++seen[item.id];
      if (count > 1) item.id += "#" + std::to_string(count);
    }
    number_repeated_ids(item.items, seen);
  }
}

void append_signature(const std::vector<MenuItem>& items, std::string& out) {
  for (const MenuItem& item : items) {
    switch (item.kind) {
      case Kind::kText:
      case Kind::kAction: out += "t:" + item.id + ";"; break;
      case Kind::kCheck: out += "c:" + item.id + ";"; break;
      case Kind::kSubmenu:
        out += "s:" + item.id + "[";
        append_signature(item.items, out);
        out += "];";
        break;
      case Kind::kSeparator: out += "-;"; break;
    }
  }
}

}  // namespace

std::vector<std::string> wrap_words(std::string_view text) {
  std::vector<std::string> rows;
  std::string row;
  std::size_t row_length = 0;
  for (const std::string& word : split_words(text)) {
    const std::size_t length = utf8_decode(word).size();
    if (row_length != 0 && row_length + 1 + length < kWarningRowLimit) {
      row += " " + word;
      row_length += 1 + length;
      continue;
    }
    if (row_length != 0) rows.push_back(std::move(row));
    row = word;
    row_length = length;
  }
  if (row_length != 0) rows.push_back(std::move(row));
  return rows;
}

std::string relative_day(std::int64_t at, std::int64_t now) {
  const auto day_at = local_day(at);
  const auto day_now = local_day(now);
  if (!day_at || !day_now) return clock_time_text(at);
  const std::int64_t days = *day_now - *day_at;
  if (days == 0) return "Today " + clock_time_text(at);
  if (days == 1) return "Yesterday " + clock_time_text(at);
  if (days >= 2) return std::to_string(days) + " days ago";
  return clock_time_text(at);
}

std::vector<MenuItem> build_menu(const MenuModel& model, std::int64_t now) {
  std::vector<MenuItem> items{
      text_row("head", model.headline_title),
      text_row("detail", model.headline_detail),
      separator(),
      check_item("mode:auto", "When Busy", model.mode == Mode::kAuto),
      check_item("mode:on", "Always", model.mode == Mode::kOn),
      check_item("mode:off", "Off", model.mode == Mode::kOff),
      submenu("always", "Always for…",
              {action_item("for:60", "For 1 hour"), action_item("for:180", "For 3 hours"), separator(),
               action_item("until:7", "Until 07:00"), action_item("until:8", "Until 08:00"),
               action_item("until:9", "Until 09:00")})};
  if (model.battery_line) items.push_back(text_row("battery", *model.battery_line));
  if (model.sleep_now_offered) items.push_back(action_item("sleepnow", "Sleep Now"));
  if (model.snoozed) items.push_back(text_row("snoozed", "Letting it sleep until the lid opens"));
  if (model.warning) {
    const std::vector<std::string> rows = wrap_words(*model.warning);
    for (std::size_t i = 0; i < rows.size(); ++i) items.push_back(text_row("warn:" + std::to_string(i), rows[i]));
  }
  if (!model.unrestored.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < model.unrestored.size(); ++i) joined += (i == 0 ? "" : ", ") + model.unrestored[i];
    items.push_back(text_row("unrestored", "Couldn't put back: " + joined));
    items.push_back(action_item("retry", "Try again"));
  }
  items.push_back(separator());
  if (model.phones.empty()) items.push_back(action_item("phone:pair", "Pair a Phone…"));
  items.push_back(apps_submenu(model));
  items.push_back(settings_submenu(model, now));
  items.push_back(separator());
  items.push_back(action_item("quit", "Quit Lidwarden"));

  std::map<std::string, int> seen;
  number_repeated_ids(items, seen);
  return items;
}

std::string menu_signature(const std::vector<MenuItem>& items) {
  std::string out;
  append_signature(items, out);
  return out;
}

}  // namespace lw
