// `lidwarden hooks install|remove|status`: puts the `lidwarden hook` calls into each
// agent's own settings, and takes them out again, touching nothing else of the person's
// there. Claude Code and Gemini CLI take command hooks in a JSON settings file
// (hooks_json.h), Codex one notify program in its config.toml (hooks_codex.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hooks_files.h"
#include "hooks_json.h"
#include "os/os.h"
#include "run.h"

namespace lw::cli {

// `<home>/.claude/settings.json` (home: user_home); nothing without a home.
std::optional<std::filesystem::path> claude_settings_path(os::Environment& env);

// Our hooks for Claude Code: UserPromptSubmit and PreToolUse report working,
// PermissionRequest and a permission prompt's notification waiting, Stop finished,
// SessionEnd idle.
const HookSet& claude_hook_set();

// What each installed Claude Code hook runs: the quoted absolute path of this tool, then
// the event.
std::string claude_hook_command(std::string_view tool, std::string_view state);

// The command: `action` is install, remove or status; `agent` claude-code, codex, gemini
// or all; `tool` the path of this program. Returns the exit code: 1 when any agent's
// part failed or was refused, the others still done.
int run_hooks(std::string_view action, std::string_view agent, os::Environment& env,
              const std::optional<std::filesystem::path>& tool, Console& console);

// The same with the real environment and this program's own path.
int run_hooks(std::string_view action, std::string_view agent, Console& console);

}  // namespace lw::cli
