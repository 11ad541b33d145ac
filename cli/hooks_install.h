// `lidwarden hooks install|remove|status`: puts the `lidwarden hook` calls into an agent's
// own settings, and takes them out again, touching nothing else of the person's there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/os.h"
#include "run.h"

namespace lw::cli {

// A settings file that cannot be edited safely, or a step that failed.
inline constexpr int kExitHooksFailed = 1;

// `<home>/.claude/settings.json`, home being USERPROFILE, else the system's own home
// (Linux: HOME); nothing when neither is set.
std::optional<std::filesystem::path> claude_settings_path(os::Environment& env);

// What each installed hook runs: the quoted absolute path of this tool, then the event.
std::string claude_hook_command(std::string_view tool, std::string_view state);

struct SettingsEdit {
  enum class Outcome { kChanged, kUnchanged, kUnreadable };
  Outcome outcome = Outcome::kUnchanged;
  std::string text;  // the whole new file, when changed
};

// `text` is the file's content, nothing when there is no file. Our entries are those
// whose command starts with the tool's path (quoted or not) and " hook claude-code ".
SettingsEdit install_claude_hooks(const std::optional<std::string>& text, std::string_view tool);
SettingsEdit remove_claude_hooks(const std::string& text, std::string_view tool);

enum class HooksPresence { kNone, kSome, kAll, kUnreadable };
HooksPresence claude_hooks_presence(const std::optional<std::string>& text, std::string_view tool);

// The command: `action` is install, remove or status; `agent` claude-code, codex, gemini
// or all; `tool` the path of this program. Returns the exit code.
int run_hooks(std::string_view action, std::string_view agent, os::Environment& env,
              const std::optional<std::filesystem::path>& tool, Console& console);

// The same with the real environment and this program's own path.
int run_hooks(std::string_view action, std::string_view agent, Console& console);

}  // namespace lw::cli
