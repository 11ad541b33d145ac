#include "hooks_json.h"

#include <vector>

#include <fmt/format.h>

#include "commands.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "hooks_files.h"

namespace lw::cli {
namespace {

bool is_ours(const HookSet& set, const OrderedJson& hook, std::string_view tool) {
  const auto command = get_string(hook, "command");
  if (!command) return false;
  const std::string tail = fmt::format(" hook {} ", set.agent_key);
  const std::string quoted = fmt::format("\"{}\"{}", tool, tail);
  return command->starts_with(quoted) || command->starts_with("& " + quoted) ||
         command->starts_with(std::string(tool) + tail);
}

// Strict reading: a member given twice or a number out of range would not survive the
// rewrite, so such a file is left alone like a broken one.
std::optional<OrderedJson> read_settings(const std::string& text) {
  auto doc = parse_json_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

// Takes our command hooks out of `doc`, and with them each group, event list and "hooks"
// object that held nothing else. Returns how many were taken.
int strip_ours(const HookSet& set, OrderedJson& doc, std::string_view tool) {
  auto it = doc.find("hooks");
  if (it == doc.end() || !it->is_object()) return 0;
  OrderedJson& events = *it;
  int removed = 0;
  std::vector<std::string> emptied;
  for (auto& [event, list] : events.items()) {
    if (!list.is_array()) continue;
    OrderedJson kept = OrderedJson::array();
    bool changed = false;
    for (const auto& group : list) {
      const OrderedJson* inner = get_member(group, "hooks");
      if (inner == nullptr || !inner->is_array()) {
        kept.push_back(group);
        continue;
      }
      OrderedJson rest = OrderedJson::array();
      for (const auto& hook : *inner) {
        if (is_ours(set, hook, tool)) {
          ++removed;
        } else {
          rest.push_back(hook);
        }
      }
      if (rest.size() == inner->size()) {
        kept.push_back(group);
        continue;
      }
      changed = true;
      if (rest.empty()) continue;
      OrderedJson copy = group;
      copy["hooks"] = std::move(rest);
      kept.push_back(std::move(copy));
    }
    if (!changed) continue;
    if (kept.empty()) {
      emptied.push_back(event);
    } else {
      list = std::move(kept);
    }
  }
  for (const auto& event : emptied) events.erase(event);
  if (removed > 0 && events.empty()) doc.erase("hooks");
  return removed;
}

bool has_hook(const OrderedJson& doc, const HookSpec& wanted, const std::string& command) {
  const OrderedJson* events = get_member(doc, "hooks");
  const OrderedJson* list = events ? get_member(*events, wanted.event) : nullptr;
  if (list == nullptr || !list->is_array()) return false;
  for (const auto& group : *list) {
    const auto matcher = get_string(group, "matcher");
    if (wanted.matcher != nullptr ? matcher != wanted.matcher : (matcher && !matcher->empty() && *matcher != "*")) {
      continue;
    }
    const OrderedJson* inner = get_member(group, "hooks");
    if (inner == nullptr || !inner->is_array()) continue;
    for (const auto& hook : *inner) {
      if (get_string(hook, "type") == "command" && get_string(hook, "command") == command) return true;
    }
  }
  return false;
}

int count_present(const HookSet& set, const OrderedJson& doc, std::string_view tool) {
  int present = 0;
  for (const auto& wanted : set.hooks) {
    if (has_hook(doc, wanted, hook_command(set, tool, wanted.state))) ++present;
  }
  return present;
}

std::string unreadable_message(const std::filesystem::path& path) {
  return fmt::format(
      "lidwarden: {} is not a JSON object that can be edited safely (broken JSON, a member given twice, or a "
      "number out of range); it was left as it is. Fix it, then run the command again.\n",
      path_to_utf8(path));
}

// A file that turns the agent's hooks off gets one more line, so nobody wonders why the
// installed hooks never run.
void note_switched_off(const HookSet& set, const std::optional<std::string>& text, const std::string& where,
                       Console& console) {
  if (set.switch_member == nullptr || !text) return;
  const auto doc = read_settings(*text);
  const OrderedJson* group = doc ? get_member(*doc, set.switch_member) : nullptr;
  if (group == nullptr || get_bool(*group, "enabled") != false) return;
  console.out(fmt::format("Note: {} turns hooks off (\"{}\": {{\"enabled\": false}}), so {} runs none of them.\n",
                          where, set.switch_member, set.agent_name));
}

void notes(const HookSet& set, const std::optional<std::string>& text, const std::string& where, Console& console) {
  note_switched_off(set, text, where, console);
  if (set.note != nullptr) console.out(fmt::format("Note: {}\n", set.note));
}

}  // namespace

std::string hook_command(const HookSet& set, std::string_view tool, std::string_view state) {
  return fmt::format("{}\"{}\" hook {} {}", set.powershell ? "& " : "", tool, set.agent_key, state);
}

SettingsEdit install_hooks(const HookSet& set, const std::optional<std::string>& text, std::string_view tool) {
  OrderedJson doc = OrderedJson::object();
  if (text) {
    auto read = read_settings(*text);
    if (!read) return {SettingsEdit::Outcome::kUnreadable, {}};
    doc = std::move(*read);
  }
  if (count_present(set, doc, tool) == static_cast<int>(set.hooks.size())) return {};
  // Ours that are there already (an older set, a hand-written one) make way for the
  // whole set, so no event runs the hook twice.
  strip_ours(set, doc, tool);
  if (!doc.contains("hooks") || !doc["hooks"].is_object()) doc["hooks"] = OrderedJson::object();
  OrderedJson& events = doc["hooks"];
  for (const auto& wanted : set.hooks) {
    OrderedJson group = OrderedJson::object();
    if (wanted.matcher != nullptr) group["matcher"] = wanted.matcher;
    OrderedJson hook = OrderedJson::object();
    hook["type"] = "command";
    hook["command"] = hook_command(set, tool, wanted.state);
    group["hooks"] = OrderedJson::array({hook});
    if (!events.contains(wanted.event) || !events[wanted.event].is_array()) events[wanted.event] = OrderedJson::array();
    events[wanted.event].push_back(std::move(group));
  }
  return {SettingsEdit::Outcome::kChanged, to_file_text(doc)};
}

SettingsEdit remove_hooks(const HookSet& set, const std::string& text, std::string_view tool) {
  auto doc = read_settings(text);
  if (!doc) return {SettingsEdit::Outcome::kUnreadable, {}};
  if (strip_ours(set, *doc, tool) == 0) return {};
  return {SettingsEdit::Outcome::kChanged, to_file_text(*doc)};
}

HooksPresence hooks_presence(const HookSet& set, const std::optional<std::string>& text, std::string_view tool) {
  if (!text) return HooksPresence::kNone;
  const auto doc = read_settings(*text);
  if (!doc) return HooksPresence::kUnreadable;
  const int present = count_present(set, *doc, tool);
  if (present == static_cast<int>(set.hooks.size())) return HooksPresence::kAll;
  return present > 0 ? HooksPresence::kSome : HooksPresence::kNone;
}

int run_json_hooks(std::string_view action, const HookSet& set, const std::filesystem::path& settings,
                   std::string_view tool, Console& console) {
  const std::string where = path_to_utf8(settings);
  const std::string_view name = set.agent_name;
  const FileRead file = read_agent_file(settings);
  if (file.error) {
    console.err(fmt::format("lidwarden: {}\n", *file.error));
    return kExitHooksFailed;
  }
  if (action == "status") {
    switch (hooks_presence(set, file.text, tool)) {
      case HooksPresence::kAll:
        console.out(fmt::format("{}: installed in {}\n", name, where));
        break;
      case HooksPresence::kSome:
        console.out(fmt::format("{}: partly installed in {} (lidwarden hooks install completes them)\n", name, where));
        break;
      case HooksPresence::kNone:
        console.out(fmt::format("{}: not installed (they would go in {})\n", name, where));
        return kExitOk;
      case HooksPresence::kUnreadable:
        console.err(unreadable_message(settings));
        return kExitHooksFailed;
    }
    notes(set, file.text, where, console);
    return kExitOk;
  }
  if (action == "remove" && !file.text) {
    console.out(fmt::format("Nothing to remove: there is no {}\n", where));
    return kExitOk;
  }
  // Only a path every shell reads the same inside double quotes (and that the agent does
  // not take for a variable of its own).
  if (action == "install" && tool.find_first_of("\"$`") != std::string_view::npos) {
    console.err(fmt::format("lidwarden: the path of this program ({}) can't be quoted for a hook command\n", tool));
    return kExitHooksFailed;
  }
  const bool install = action == "install";
  const SettingsEdit edit = install ? install_hooks(set, file.text, tool) : remove_hooks(set, *file.text, tool);
  switch (edit.outcome) {
    case SettingsEdit::Outcome::kUnreadable:
      console.err(unreadable_message(settings));
      return kExitHooksFailed;
    case SettingsEdit::Outcome::kUnchanged:
      console.out(install ? fmt::format("Already installed: the {} hooks in {}\n", name, where)
                          : fmt::format("Nothing to remove: no {} hooks of this program in {}\n", name, where));
      if (install) notes(set, file.text, where, console);
      return kExitOk;
    case SettingsEdit::Outcome::kChanged:
      break;
  }
  if (auto error = write_agent_file(settings, file.text, edit.text)) {
    console.err(fmt::format("lidwarden: {}\n", *error));
    return kExitHooksFailed;
  }
  console.out(install ? fmt::format("Installed the {} hooks in {}\n", name, where)
                      : fmt::format("Removed the {} hooks from {}\n", name, where));
  if (install) notes(set, edit.text, where, console);
  return kExitOk;
}

}  // namespace lw::cli
