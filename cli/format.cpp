#include "format.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/formats.h"
#include "common/paths.h"
#include "common/text.h"
#include "settings/config.h"
#include "setting_in_force.h"
#include "settings/config_edit.h"

namespace lw::cli {

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

namespace {

// ---- reading members that may be missing or of another type ----


std::optional<std::string> text_of(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<double> number_of(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<bool> flag_of(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

const Json& array_of(const Json& object, const char* key) {
  static const Json empty = Json::array();
  const Json* value = member(object, key);
  return value != nullptr && value->is_array() ? *value : empty;
}

// The elements of a list member that are objects; anything else in the list is skipped.
std::vector<const Json*> objects_of(const Json& object, const char* key) {
  std::vector<const Json*> objects;
  for (const auto& element : array_of(object, key)) {
    if (element.is_object()) objects.push_back(&element);
  }
  return objects;
}

// The elements of a list member that are texts.
std::vector<std::string> texts_of(const Json& object, const char* key) {
  std::vector<std::string> texts;
  for (const auto& element : array_of(object, key)) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

// ---- small texts ----

std::string number_text(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15) return fmt::format("{}", static_cast<long long>(value));
  return fmt::format("{:.1f}", value);
}

std::string yes_no(bool value) { return value ? "yes" : "no"; }

// Mode and preset as people type them, whichever spelling the reply used.
std::string mode_name(const std::string& word) {
  if (auto mode = parse_mode(word)) return command_name(*mode);
  return word;
}
std::string preset_name(const std::string& word) {
  if (auto preset = parse_preset(word)) return command_name(*preset);
  return word;
}

// Lines indented under a heading; long texts keep their own wording, unwrapped.
void add(std::string& out, std::string_view line) {
  out += line;
  out += '\n';
}

// "1a2b3c4d  Reason · until 14:30 (in 25 min) · while process 1234 runs"
std::string hold_line(const Json& hold, std::int64_t now) {
  std::vector<std::string> parts;
  parts.push_back(text_of(hold, "reason").value_or("(no reason)"));
  if (auto until = number_of(hold, "until")) {
    const auto end = static_cast<std::int64_t>(*until);
    std::string part = "until " + clock_time_text(end);
    if (end > now) part += " (in " + duration_text(static_cast<double>(end - now) / 60.0) + ")";
    parts.push_back(std::move(part));
  } else {
    parts.push_back("no time limit");
  }
  if (auto pid = number_of(hold, "pid")) parts.push_back("while process " + number_text(*pid) + " runs");
  return text_of(hold, "id").value_or("?") + "  " + join(parts, " · ");
}

// Rows of a few columns, each padded to the widest entry (by scalar values, so names in
// other scripts line up too).
std::string table(const std::vector<std::vector<std::string>>& rows, std::string_view indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], utf8_decode(row[i]).size());
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line(indent);
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - utf8_decode(row[i]).size() + 2, ' ');
    }
    add(out, line);
  }
  return out;
}

std::string app_usage(const std::vector<const Json*>& apps) {
  std::vector<std::vector<std::string>> rows;
  for (const Json* app : apps) {
    const auto cpu = number_of(*app, "cpu_percent");
    rows.push_back({text_of(*app, "name").value_or("?"), cpu ? number_text(*cpu) + "% CPU" : "",
                    text_of(*app, "while_closed").value_or("")});
  }
  return table(rows, "  ");
}

// ---- the reports ----

std::string battery_line(const Json& battery) {
  std::vector<std::string> parts;
  if (auto percent = number_of(battery, "percent")) parts.push_back(number_text(*percent) + "%");
  if (flag_of(battery, "charging").value_or(false)) {
    parts.push_back("charging");
  } else if (flag_of(battery, "on_power").value_or(false)) {
    parts.push_back("on the charger");
  } else {
    parts.push_back("on battery");
  }
  if (auto watts = number_of(battery, "watts"); watts && *watts > 0) parts.push_back(number_text(*watts) + " W");
  return join(parts, " · ");
}

std::string agent_line(const Json& agent) {
  std::string line = text_of(agent, "name").value_or("?");
  if (auto project = text_of(agent, "project"); project && !project->empty()) line += " (" + *project + ")";
  std::vector<std::string> parts;
  const bool working = flag_of(agent, "working").value_or(false);
  if (working && text_of(agent, "state") == "waiting") {
    parts.push_back("waiting for you");
  } else if (working) {
    parts.push_back("working");
  } else if (auto idle = number_of(agent, "idle_minutes"); idle && *idle >= 0) {
    parts.push_back("quiet for " + duration_text(*idle));
  } else {
    parts.push_back("not active yet");
  }
  if (auto cpu = number_of(agent, "cpu_percent")) parts.push_back(number_text(*cpu) + "% CPU");
  if (!flag_of(agent, "keeps_awake").value_or(true)) parts.push_back("tracked only, doesn't keep the laptop awake");
  return line + ": " + join(parts, ", ");
}

std::string status_text(const Json& r, std::int64_t now) {
  std::string out;
  add(out, text_of(r, "status").value_or("(no headline)"));
  std::vector<std::string> line;
  if (auto mode = text_of(r, "mode")) line.push_back("Mode: " + mode_name(*mode));
  if (auto preset = text_of(r, "preset")) line.push_back("Preset: " + preset_name(*preset));
  if (!flag_of(r, "has_lid").value_or(true)) {
    line.push_back("No lid");
  } else if (auto closed = flag_of(r, "lid_closed")) {
    line.push_back(std::string("Lid: ") + (*closed ? "closed" : "open"));
  }
  if (!line.empty()) add(out, join(line, " · "));
  line.clear();
  if (auto keeping = flag_of(r, "keeping_awake")) line.push_back("Keeping awake: " + yes_no(*keeping));
  if (auto closed = flag_of(r, "will_stay_awake_closed")) line.push_back("with the lid closed: " + yes_no(*closed));
  if (!line.empty()) add(out, join(line, " · "));
  if (const Json* battery = member(r, "battery"); battery && battery->is_object()) {
    std::string text = "Battery: " + battery_line(*battery);
    if (auto hours = number_of(r, "hours_left_closed")) text += " · about " + number_text(*hours) + " h with the lid closed";
    add(out, text);
  }
  if (auto heat = text_of(r, "heat")) {
    add(out, "Heat: " + *heat + (*heat == "unknown" ? " (the heat guard has no reading on this laptop)" : ""));
  }
  if (auto blocked = text_of(r, "blocked_by")) add(out, "Blocked by: " + *blocked);
  if (auto error = text_of(r, "setup_error")) add(out, "Problem: " + *error);
  if (auto warning = text_of(r, "warning")) add(out, "Warning: " + *warning);
  if (auto warning = text_of(r, "wake_warning")) add(out, "Warning: " + *warning);

  const auto holds = objects_of(r, "holds");
  if (!holds.empty()) {
    add(out, "Holds:");
    for (const Json* hold : holds) add(out, "  " + hold_line(*hold, now));
  }
  const auto agents = objects_of(r, "watching");
  if (!agents.empty()) {
    add(out, "Agents:");
    for (const Json* agent : agents) add(out, "  " + agent_line(*agent));
  }
  const auto watched = texts_of(r, "watch_list");
  if (!watched.empty()) add(out, "Watched apps: " + join(watched, ", "));
  const auto apps = objects_of(r, "apps_using_cpu");
  if (!apps.empty()) {
    add(out, "Apps using the processor (and what happens to them with the lid closed):");
    out += app_usage(apps);
  }
  return out;
}

std::string schema_text(const Json& r) {
  std::string out;
  if (auto file = text_of(r, "config_file")) add(out, "Settings (saved in " + *file + ")");
  // Grouped by category, categories in the order they first appear.
  std::vector<std::string> categories;
  const auto entries = objects_of(r, "settings");
  for (const Json* entry : entries) {
    const std::string category = text_of(*entry, "category").value_or("Other");
    if (std::find(categories.begin(), categories.end(), category) == categories.end()) categories.push_back(category);
  }
  for (const auto& category : categories) {
    add(out, "");
    add(out, category);
    for (const Json* entry : entries) {
      if (text_of(*entry, "category").value_or("Other") != category) continue;
      std::string head = "  " + text_of(*entry, "key").value_or("?");
      if (const Json* value = member(*entry, "value")) head += " = " + setting_value_text(*value);
      const auto allowed = texts_of(*entry, "allowed");
      if (!allowed.empty()) head += "  (" + join(allowed, ", ") + ")";
      add(out, head);
      if (auto description = text_of(*entry, "description")) add(out, "      " + *description);
      if (auto note = text_of(*entry, "note")) add(out, "      " + *note);
    }
  }
  const auto lists = objects_of(r, "list");
  if (!lists.empty()) {
    add(out, "");
    add(out, "Lists");
    for (const Json* list : lists) {
      add(out, "  " + text_of(*list, "name").value_or("?") + ": " + text_of(*list, "what").value_or(""));
      if (auto how = text_of(*list, "how")) add(out, "      " + *how);
    }
  }
  if (auto how = text_of(r, "how_to_change")) {
    add(out, "");
    add(out, "To change: " + *how);
  }
  return out;
}

std::string power_text(const Json& r) {
  std::string out;
  if (auto watts = number_of(r, "system_watts")) {
    add(out, "Power draw: " + number_text(*watts) + " W (" + text_of(r, "source").value_or("measured") + ")");
  } else {
    add(out, "Power draw: " + text_of(r, "source").value_or("unknown"));
  }
  std::vector<std::string> line;
  if (auto closed = flag_of(r, "lid_closed")) line.push_back(std::string("Lid: ") + (*closed ? "closed" : "open"));
  if (auto keeping = flag_of(r, "keeping_awake")) line.push_back("Keeping awake: " + yes_no(*keeping));
  if (!line.empty()) add(out, join(line, " · "));
  auto learned = [&](const char* key) {
    auto watts = number_of(r, key);
    return watts ? number_text(*watts) + " W" : std::string("not learned yet");
  };
  add(out, "Learned draw: lid open " + learned("learned_open_watts") + ", lid closed " + learned("learned_closed_watts"));
  const auto suspects = objects_of(r, "suspects");
  if (!suspects.empty()) add(out, "With the lid shut:");
  for (const Json* suspect : suspects) {
    const bool active = flag_of(*suspect, "active").value_or(false);
    add(out, std::string(active ? "  ! " : "  - ") + text_of(*suspect, "title").value_or("?"));
    const auto setting = text_of(*suspect, "setting");
    const Json* value = member(*suspect, "value");
    const auto suggested = text_of(*suspect, "suggested_value");
    if (setting && value) {
      std::string detail = "      " + *setting + " is " + setting_value_text(*value);
      if (active && suggested) detail += "; try: lidwarden set " + *setting + " " + *suggested;
      add(out, detail);
    }
    if (auto per_app = text_of(*suspect, "per_app"); active && per_app) add(out, "      or for one app: " + *per_app);
  }
  return out;
}

std::string energy_text(const Json& r) {
  const auto apps = objects_of(r, "apps");
  if (apps.empty()) return "No app is using the processor noticeably.\n";
  return "Apps using the processor (and what happens to them with the lid closed):\n" + app_usage(apps);
}

std::string panel_text(const Json& r) {
  std::string out;
  add(out, text_of(r, "headline").value_or("(no headline)"));
  if (auto detail = text_of(r, "detail"); detail && !detail->empty()) add(out, *detail);
  // "battery" and "batteryLine" tell the same charge in two forms: one line of it.
  if (auto battery = text_of(r, "battery")) {
    add(out, "Battery: " + *battery);
  } else if (auto line = text_of(r, "batteryLine"); line && !line->empty()) {
    add(out, "Battery: " + *line);
  }
  if (auto line = text_of(r, "modeLine"); line && !line->empty()) add(out, *line);
  std::vector<std::string> line;
  if (auto mode = text_of(r, "mode")) {
    std::string part = "Mode: " + mode_name(*mode);
    if (auto until = text_of(r, "alwaysUntil")) part += " until " + *until;
    line.push_back(std::move(part));
  }
  if (auto preset = text_of(r, "preset")) line.push_back("Preset: " + preset_name(*preset));
  if (auto closed = flag_of(r, "lidClosed")) line.push_back(std::string("Lid: ") + (*closed ? "closed" : "open"));
  if (flag_of(r, "snoozed").value_or(false)) line.push_back("sleeping until the lid opens");
  if (!line.empty()) add(out, join(line, " · "));
  line.clear();
  if (auto check_in = number_of(r, "checkIn"); check_in && *check_in > 0) {
    line.push_back("Check-ins every " + number_text(*check_in) + " min");
  }
  if (auto wake = text_of(r, "wakeAt")) line.push_back("Wakes at " + *wake);
  if (!line.empty()) add(out, join(line, " · "));
  const auto holds = texts_of(r, "holds");
  if (!holds.empty()) add(out, "Holds: " + join(holds, "; "));
  const auto agents = objects_of(r, "agents");
  if (!agents.empty()) {
    add(out, "Agents:");
    for (const Json* agent : agents) {
      std::vector<std::string> parts{flag_of(*agent, "working").value_or(false) ? "working" : "quiet"};
      if (auto state = text_of(*agent, "state")) parts.push_back("reports " + *state);
      if (auto count = number_of(*agent, "instances"); count && *count != 1) parts.push_back(number_text(*count) + " running");
      if (!flag_of(*agent, "keeps").value_or(true)) parts.push_back("tracked only");
      std::string name = text_of(*agent, "name").value_or("?");
      // The id is what `lidwarden track` takes.
      if (auto id = text_of(*agent, "id")) name += " [" + *id + "]";
      add(out, "  " + name + ": " + join(parts, ", "));
    }
  }
  const auto watch = objects_of(r, "watch");
  if (!watch.empty()) {
    add(out, "Watch:");
    for (const Json* app : watch) {
      add(out, std::string(flag_of(*app, "on").value_or(false) ? "  [x] " : "  [ ] ") + text_of(*app, "name").value_or("?"));
    }
  }
  for (const auto& warning : texts_of(r, "warnings")) add(out, "Warning: " + warning);
  if (auto host = text_of(r, "host")) add(out, "Computer: " + *host);
  return out;
}

// What the file on disk holds beside the settings in force, read as the app would read
// it on its next reload check. Nothing when the file cannot be read: there is nothing to
// compare.
void add_disk_differences(std::string& out, const std::string& path, const Json& in_force_json) {
  const auto text = read_file(path_from_utf8(path));
  const auto in_force_file = parse_json(in_force_json.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (!text || !in_force_file) return;
  const Config in_force = config_from_json(*in_force_file);
  const EditedConfig disk = read_edited_config(*text, in_force);
  if (disk.problem) {
    add(out, std::string("The file on disk has an error") + (disk.problem->at ? ", " : ": ") +
                 located_text(*disk.problem) + ". The settings above stay in force.");
  }
  if (!disk.config) return;
  if (!disk.not_taken.empty()) {
    add(out, "Values in the file on disk that Lidwarden doesn't take as written:");
    for (const auto& phrase : disk.not_taken) add(out, "  " + phrase);
  }
  if (const auto keys = differing_keys(*disk.config, in_force); !keys.empty()) {
    add(out, "The file on disk differs from the settings above in: " + join(keys, ", ") +
                 " (a saved edit is read within about ten seconds).");
  }
}

std::string config_text(const Json& r) {
  std::string out;
  const auto path = text_of(r, "path");
  if (path) add(out, "Config file: " + *path);
  const Json* config = member(r, "config");
  if (config) add(out, config->dump(2, ' ', false, Json::error_handler_t::replace));
  if (path && config && config->is_object()) add_disk_differences(out, *path, *config);
  return out;
}

// ---- replies to changes ----

std::string arg_text(const Json& args, const char* key) { return text_of(args, key).value_or(""); }

std::string released_text(const Json& r) {
  const auto released = number_of(r, "released");
  if (!released) return "Done.";
  const auto count = static_cast<long long>(*released);
  return count == 1 ? "Ended 1 hold." : fmt::format("Ended {} holds.", count);
}

std::string change_text(std::string_view command, const Json& args, const Json& r, const Json* settings,
                        std::int64_t now) {
  if (command == "mode") return "Mode set to " + mode_name(arg_text(args, "mode")) + ".";
  if (command == "preset") return "Preset set to " + preset_name(arg_text(args, "preset")) + ".";
  if (command == "set" || command == "loosen") {
    // What was typed is not always what is stored: say what the catalogue reads now.
    if (settings != nullptr) {
      if (auto in_force = setting_in_force(args, *settings)) return in_force->sentence;
    }
    return setting_changed_text(args);
  }
  if (command == "rule") {
    const std::string app = text_of(r, "app").value_or(arg_text(args, "app"));
    const std::string rule = to_lower(arg_text(args, "rule"));
    if (rule == "default" || rule == "reset") return app + " follows the preset again.";
    return "With the lid closed, " + app + ": " + rule + ".";
  }
  if (command == "watch") {
    const auto names = texts_of(r, "watch_list");
    return names.empty() ? "Watching no apps." : "Watching: " + join(names, ", ");
  }
  if (command == "agent") {
    const std::string name = arg_text(args, "name");
    if (flag_of(args, "remove").value_or(false)) return "Removed the agent " + name + ".";
    return "Added the agent " + name + " (" + arg_text(args, "executable") + ").";
  }
  if (command == "track") {
    const std::string agent = arg_text(args, "agent");
    const auto keeps = flag_of(args, "keeps");
    if (!keeps) return "Switched whether " + agent + " keeps the laptop awake.";
    return *keeps ? agent + " keeps the laptop awake again." : agent + " is tracked only; it no longer keeps the laptop awake.";
  }
  if (command == "hold" || command == "wake") {
    if (auto skipped = text_of(r, "skipped")) return "Nothing to do: " + *skipped + ".";
    if (const Json* hold = member(r, "hold"); hold && hold->is_object()) return "Holding: " + hold_line(*hold, now);
    return "Holding.";
  }
  if (command == "release" || command == "release_own" || command == "release_pid") return released_text(r);
  if (command == "wake_at") {
    if (auto at = text_of(r, "wakeAt")) return "Wakes at " + *at + ".";
    return "No wake scheduled.";
  }
  if (command == "sleep_now") return "Letting the laptop sleep.";
  if (command == "override_floor") return "Lidwarden stops at the battery limit again.";
  if (command == "quit") return "Lidwarden is quitting.";
  return "Done.";
}

}  // namespace

std::optional<std::string> nothing_matched(std::string_view command, const Json& args, const Json& reply) {
  const bool removing = flag_of(args, "remove").value_or(false);
  // An app too old to count what it removed says nothing here: its success stands.
  const auto removed = number_of(reply, "removed");
  const std::string name = printable(arg_text(args, command == "watch" || command == "rule" ? "app" : "name"));
  if (command == "release" || command == "release_own") {
    if (number_of(reply, "released") != 0.0) return std::nullopt;
    if (command == "release" && text_of(args, "id")) return printable(*release_miss(command, args, reply));
    if (auto pid = number_of(args, "pid")) return "No hold is tied to process " + number_text(*pid) + ".";
    return std::nullopt;  // all of none: nothing was named, so nothing failed to match
  }
  if (removed != 0.0) return std::nullopt;
  if (command == "agent" && removing) return "There is no agent of your own named " + name + ".";
  if (command == "watch" && removing) return name + " wasn't watched.";
  if (command == "rule") return printable(text_of(reply, "app").value_or(name)) + " had no rule of its own.";
  return std::nullopt;
}

namespace {

std::string reply_text(std::string_view command, const Json& args, const Json& reply, std::int64_t now,
                       const Json* settings) {
  if (command == "status") return status_text(reply, now);
  if (command == "schema") return schema_text(reply);
  if (command == "power") return power_text(reply);
  if (command == "energy") return energy_text(reply);
  if (command == "panel") return panel_text(reply);
  if (command == "config") return config_text(reply);
  std::string out;
  add(out, change_text(command, args, reply, settings, now));
  if (auto status = text_of(reply, "status")) add(out, "Now: " + *status);
  return out;
}

}  // namespace

std::string printable_lines(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = text.find('\n', from);
    out += printable(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) return out;
    out += '\n';
    from = end + 1;
  }
}

std::string format_reply(std::string_view command, const Json& args, const Json& reply, std::int64_t now,
                         const Json* settings) {
  // Reasons, app and agent names come from agents and other programs: a terminal must not
  // act on what they carry.
  return printable_lines(reply_text(command, args, reply, now, settings));
}

std::optional<std::string> release_miss(std::string_view command, const Json& args, const Json& reply) {
  const auto id = text_of(args, "id");
  const auto released = number_of(reply, "released");
  if (command != "release" || !id || !released || *released != 0) return std::nullopt;
  return fmt::format("No hold has the id {}; lidwarden status lists the holds with their ids.", *id);
}

}  // namespace lw::cli
