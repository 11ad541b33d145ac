#include "hooks_install.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "commands.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "settings/files.h"

namespace lw::cli {
namespace {

namespace fs = std::filesystem;

struct ClaudeHook {
  const char* event;
  const char* matcher;  // nullptr: the event takes no matcher, so none is written
  const char* state;
};

constexpr ClaudeHook kClaudeHooks[] = {
    {"UserPromptSubmit", nullptr, "working"},
    {"PreToolUse", nullptr, "working"},
    {"Notification", "permission_prompt", "waiting"},
    {"Stop", nullptr, "finished"},
    {"SessionEnd", nullptr, "idle"},
};

class RealEnvironment : public os::Environment {
 public:
  std::optional<std::string> get(const std::string& name) override { return os::real_env(name); }
};

bool is_ours(const OrderedJson& hook, std::string_view tool) {
  const auto command = get_string(hook, "command");
  if (!command) return false;
  const std::string tail = " hook claude-code ";
  return command->starts_with(fmt::format("\"{}\"{}", tool, tail)) || command->starts_with(std::string(tool) + tail);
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
int strip_ours(OrderedJson& doc, std::string_view tool) {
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
        if (is_ours(hook, tool)) {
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

bool has_hook(const OrderedJson& doc, const ClaudeHook& wanted, const std::string& command) {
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

int count_present(const OrderedJson& doc, std::string_view tool) {
  int present = 0;
  for (const auto& wanted : kClaudeHooks) {
    if (has_hook(doc, wanted, claude_hook_command(tool, wanted.state))) ++present;
  }
  return present;
}

// A settings file reached through a link is written where the link points, so the link
// (a dotfiles checkout, say) stays.
fs::path write_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  const fs::path target = fs::canonical(path, ec);
  return ec ? path : target;
}

std::optional<std::string> write_settings(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fmt::format("can't make {}: {}", path_to_utf8(path.parent_path()), ec.message());
  const fs::path target = write_target(path);
  if (auto error = write_atomic(target, text)) {
    fs::remove(temp_path_for(target, os::current_process_id()), ec);
    return fmt::format("can't write {}: {}", path_to_utf8(target), *error);
  }
  return std::nullopt;
}

// The file's content; nothing when there is none; the error text when it is there but
// cannot be read.
struct FileRead {
  std::optional<std::string> text;
  std::optional<std::string> error;
};
FileRead read_settings_file(const fs::path& path) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (!exists && !ec) return {};
  auto text = read_file(path);
  if (!text || fs::is_directory(path, ec)) return {std::nullopt, fmt::format("can't read {}", path_to_utf8(path))};
  return {std::move(text), std::nullopt};
}

std::string unreadable_message(const fs::path& path) {
  return fmt::format(
      "lidwarden: {} is not a JSON object that can be edited safely (broken JSON, a member given twice, or a "
      "number out of range); it was left as it is. Fix it, then run the command again.\n",
      path_to_utf8(path));
}

int claude_code(std::string_view action, os::Environment& env, const std::optional<fs::path>& tool_path,
                Console& console) {
  const auto settings = claude_settings_path(env);
  if (!settings) {
    console.err("lidwarden: can't find your home folder (neither USERPROFILE nor HOME is set)\n");
    return kExitHooksFailed;
  }
  if (!tool_path) {
    console.err("lidwarden: can't find the path of this program\n");
    return kExitHooksFailed;
  }
  const std::string tool = path_to_utf8(*tool_path);
  const std::string where = path_to_utf8(*settings);
  const FileRead file = read_settings_file(*settings);
  if (file.error) {
    console.err(fmt::format("lidwarden: {}\n", *file.error));
    return kExitHooksFailed;
  }
  if (action == "status") {
    switch (claude_hooks_presence(file.text, tool)) {
      case HooksPresence::kAll:
        console.out(fmt::format("Claude Code: installed in {}\n", where));
        return kExitOk;
      case HooksPresence::kSome:
        console.out(fmt::format("Claude Code: partly installed in {} (lidwarden hooks install completes them)\n", where));
        return kExitOk;
      case HooksPresence::kNone:
        console.out(fmt::format("Claude Code: not installed (they would go in {})\n", where));
        return kExitOk;
      case HooksPresence::kUnreadable:
        console.err(unreadable_message(*settings));
        return kExitHooksFailed;
    }
  }
  if (action == "remove" && !file.text) {
    console.out(fmt::format("Nothing to remove: there is no {}\n", where));
    return kExitOk;
  }
  if (action == "install") {
    // Only a path every shell reads the same inside double quotes.
    if (tool.find_first_of("\"$`") != std::string::npos) {
      console.err(fmt::format("lidwarden: the path of this program ({}) can't be quoted for a hook command\n", tool));
      return kExitHooksFailed;
    }
  }
  const SettingsEdit edit = action == "install" ? install_claude_hooks(file.text, tool)
                                                : remove_claude_hooks(*file.text, tool);
  switch (edit.outcome) {
    case SettingsEdit::Outcome::kUnreadable:
      console.err(unreadable_message(*settings));
      return kExitHooksFailed;
    case SettingsEdit::Outcome::kUnchanged:
      console.out(action == "install" ? fmt::format("Already installed: the Claude Code hooks in {}\n", where)
                                      : fmt::format("Nothing to remove: no Claude Code hooks of this program in {}\n", where));
      return kExitOk;
    case SettingsEdit::Outcome::kChanged:
      break;
  }
  if (auto error = write_settings(*settings, edit.text)) {
    console.err(fmt::format("lidwarden: {}\n", *error));
    return kExitHooksFailed;
  }
  console.out(action == "install" ? fmt::format("Installed the Claude Code hooks in {}\n", where)
                                  : fmt::format("Removed the Claude Code hooks from {}\n", where));
  return kExitOk;
}

}  // namespace

std::optional<std::filesystem::path> claude_settings_path(os::Environment& env) {
  std::optional<fs::path> home;
  if (auto profile = env.get("USERPROFILE"); profile && !profile->empty()) {
    home = path_from_utf8(*profile);
  } else {
    home = os::platform_home(env);
  }
  if (!home || home->empty()) return std::nullopt;
  return *home / ".claude" / "settings.json";
}

std::string claude_hook_command(std::string_view tool, std::string_view state) {
  return fmt::format("\"{}\" hook claude-code {}", tool, state);
}

SettingsEdit install_claude_hooks(const std::optional<std::string>& text, std::string_view tool) {
  OrderedJson doc = OrderedJson::object();
  if (text) {
    auto read = read_settings(*text);
    if (!read) return {SettingsEdit::Outcome::kUnreadable, {}};
    doc = std::move(*read);
  }
  if (count_present(doc, tool) == static_cast<int>(std::size(kClaudeHooks))) return {};
  // Ours that are there already (an older set, a hand-written one) make way for the
  // whole set, so no event runs the hook twice.
  strip_ours(doc, tool);
  if (!doc.contains("hooks") || !doc["hooks"].is_object()) doc["hooks"] = OrderedJson::object();
  OrderedJson& events = doc["hooks"];
  for (const auto& wanted : kClaudeHooks) {
    OrderedJson group = OrderedJson::object();
    if (wanted.matcher != nullptr) group["matcher"] = wanted.matcher;
    OrderedJson hook = OrderedJson::object();
    hook["type"] = "command";
    hook["command"] = claude_hook_command(tool, wanted.state);
    group["hooks"] = OrderedJson::array({hook});
    if (!events.contains(wanted.event) || !events[wanted.event].is_array()) events[wanted.event] = OrderedJson::array();
    events[wanted.event].push_back(std::move(group));
  }
  return {SettingsEdit::Outcome::kChanged, to_file_text(doc)};
}

SettingsEdit remove_claude_hooks(const std::string& text, std::string_view tool) {
  auto doc = read_settings(text);
  if (!doc) return {SettingsEdit::Outcome::kUnreadable, {}};
  if (strip_ours(*doc, tool) == 0) return {};
  return {SettingsEdit::Outcome::kChanged, to_file_text(*doc)};
}

HooksPresence claude_hooks_presence(const std::optional<std::string>& text, std::string_view tool) {
  if (!text) return HooksPresence::kNone;
  const auto doc = read_settings(*text);
  if (!doc) return HooksPresence::kUnreadable;
  const int present = count_present(*doc, tool);
  if (present == static_cast<int>(std::size(kClaudeHooks))) return HooksPresence::kAll;
  return present > 0 ? HooksPresence::kSome : HooksPresence::kNone;
}

int run_hooks(std::string_view action, std::string_view agent, os::Environment& env,
              const std::optional<std::filesystem::path>& tool, Console& console) {
  try {
    if (agent == "codex" || agent == "gemini") {
      console.out(fmt::format("Hooks for {} are not offered yet; only Claude Code's are.\n",
                              agent == "codex" ? "Codex" : "Gemini CLI"));
      return kExitOk;
    }
    const int code = claude_code(action, env, tool, console);
    if (action == "status") console.out("Codex, Gemini CLI: not offered yet\n");
    return code;
  } catch (const std::exception& e) {
    console.err(fmt::format("lidwarden: {}\n", e.what()));
  } catch (...) {
    console.err("lidwarden: hooks failed\n");
  }
  return kExitHooksFailed;
}

int run_hooks(std::string_view action, std::string_view agent, Console& console) {
  RealEnvironment env;
  return run_hooks(action, agent, env, os::own_executable_path(), console);
}

}  // namespace lw::cli
