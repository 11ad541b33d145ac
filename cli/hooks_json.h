// Hooks kept in an agent's JSON settings file, as Claude Code and Gemini CLI both keep
// them: "hooks" maps an event to groups, each with an optional "matcher" and a list of
// command hooks. Ours go in and come out again without touching anything else there.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "run.h"

namespace lw::cli {

// One hook of ours: the agent's event, the matcher its group needs (nullptr: none is
// written, so the group matches everything) and the state word it reports.
struct HookSpec {
  const char* event;
  const char* matcher;
  const char* state;
};

// How one agent takes our hooks.
struct HookSet {
  const char* agent_name;  // as people read it: "Gemini CLI"
  const char* agent_key;   // as `lidwarden hook` takes it: "gemini"
  std::span<const HookSpec> hooks;
  // The agent runs each command through PowerShell (Gemini CLI on Windows), where a
  // quoted program path needs the call operator in front.
  bool powershell = false;
  // A member whose "enabled": false turns every hook of the agent off ("hooksConfig"),
  // so install and status can say so; nullptr when the agent has none.
  const char* switch_member = nullptr;
  // One more line for install and status on where the agent runs hooks at all.
  const char* note = nullptr;
};

// What each installed hook runs: this tool by its quoted absolute path, then the event.
std::string hook_command(const HookSet& set, std::string_view tool, std::string_view state);

struct SettingsEdit {
  enum class Outcome { kChanged, kUnchanged, kUnreadable };
  Outcome outcome = Outcome::kUnchanged;
  std::string text;  // the whole new file, when changed
};

// `text` is the file's content, nothing when there is no file. Ours are the command
// hooks whose command starts with the tool's path (quoted, unquoted, or behind "& ") and
// " hook <agent key> ".
SettingsEdit install_hooks(const HookSet& set, const std::optional<std::string>& text, std::string_view tool);
SettingsEdit remove_hooks(const HookSet& set, const std::string& text, std::string_view tool);

enum class HooksPresence { kNone, kSome, kAll, kUnreadable };
HooksPresence hooks_presence(const HookSet& set, const std::optional<std::string>& text, std::string_view tool);

// The command for one agent: `action` is install, remove or status. Returns the exit code.
int run_json_hooks(std::string_view action, const HookSet& set, const std::filesystem::path& settings,
                   std::string_view tool, Console& console);

}  // namespace lw::cli
