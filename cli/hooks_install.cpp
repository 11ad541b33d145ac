#include "hooks_install.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/backend_choice.h"
#include "commands.h"
#include "common/paths.h"
#include "hooks_codex.h"
#include "hooks_gemini.h"
#include "os/sim/sim_machine.h"

namespace lw::cli {
namespace {

namespace fs = std::filesystem;

constexpr HookSpec kClaudeHooks[] = {
    {"UserPromptSubmit", nullptr, "working"},
    {"PreToolUse", nullptr, "working"},
    // Both ask for approval: PermissionRequest at once, the notification only after the
    // prompt has stood unanswered for some seconds (and only in the terminal screen).
    {"PermissionRequest", nullptr, "waiting"},
    {"Notification", "permission_prompt", "waiting"},
    {"Stop", nullptr, "finished"},
    {"SessionEnd", nullptr, "idle"},
};

class RealEnvironment : public os::Environment {
 public:
  std::optional<std::string> get(const std::string& name) override { return os::real_env(name); }
};

enum class Agent { kClaude, kCodex, kGemini };

struct Place {
  Agent agent;
  std::optional<fs::path> file;
};

// With "all", install leaves out an agent whose own folder is not there: that agent is
// most likely not in use here, and a folder of ours would only confuse it later. Claude
// Code's settings are always written, as they were before the other agents came in.
bool skipped_when_absent(const Place& place, std::string_view action, std::string_view agent, Console& console) {
  if (action != "install" || agent != "all" || place.agent == Agent::kClaude) return false;
  const fs::path folder = place.file->parent_path();
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return false;
  const bool codex = place.agent == Agent::kCodex;
  console.out(fmt::format("{}: skipped, there is no {} (lidwarden hooks install {} installs it anyway)\n",
                          codex ? "Codex" : "Gemini CLI", path_to_utf8(folder), codex ? "codex" : "gemini"));
  return true;
}

int run_one(const Place& place, std::string_view action, std::string_view tool, Console& console) {
  switch (place.agent) {
    case Agent::kClaude:
      return run_json_hooks(action, claude_hook_set(), *place.file, tool, console);
    case Agent::kCodex:
      return run_codex_notify(action, *place.file, tool, console);
    case Agent::kGemini:
      return run_json_hooks(action, gemini_hook_set(), *place.file, tool, console);
  }
  return kExitHooksFailed;
}

}  // namespace

std::optional<std::filesystem::path> claude_settings_path(os::Environment& env) {
  const auto home = user_home(env);
  if (!home) return std::nullopt;
  return *home / ".claude" / "settings.json";
}

const HookSet& claude_hook_set() {
  static const HookSet set{"Claude Code", "claude-code", kClaudeHooks, false, nullptr};
  return set;
}

std::string claude_hook_command(std::string_view tool, std::string_view state) {
  return hook_command(claude_hook_set(), tool, state);
}

int run_hooks(std::string_view action, std::string_view agent, os::Environment& env,
              const std::optional<std::filesystem::path>& tool, Console& console) {
  try {
    std::vector<Place> places;
    if (agent == "all" || agent == "claude-code") places.push_back({Agent::kClaude, claude_settings_path(env)});
    if (agent == "all" || agent == "codex") places.push_back({Agent::kCodex, codex_config_path(env)});
    if (agent == "all" || agent == "gemini") places.push_back({Agent::kGemini, gemini_settings_path(env)});
    int code = kExitOk;
    if (std::any_of(places.begin(), places.end(), [](const Place& p) { return !p.file; })) {
      console.err("lidwarden: can't find your home folder (neither USERPROFILE nor HOME is set)\n");
      code = kExitHooksFailed;
      std::erase_if(places, [](const Place& p) { return !p.file; });
      if (places.empty()) return code;
    }
    if (!tool) {
      console.err("lidwarden: can't find the path of this program\n");
      return kExitHooksFailed;
    }
    const std::string tool_text = path_to_utf8(*tool);
    for (const auto& place : places) {
      if (skipped_when_absent(place, action, agent, console)) continue;
      code = std::max(code, run_one(place, action, tool_text, console));
    }
    return code;
  } catch (const std::exception& e) {
    console.err(fmt::format("lidwarden: {}\n", e.what()));
  } catch (...) {
    console.err("lidwarden: hooks failed\n");
  }
  return kExitHooksFailed;
}

int run_hooks(std::string_view action, std::string_view agent, Console& console) {
  // On a simulated laptop the home is the one its machine file names, as the app finds it
  // for Approve everything: a trial run must not edit the person's real agent settings.
  if (auto file = simulated_machine_file()) {
    const auto machine = os::make_sim_backend(*file);
    return run_hooks(action, agent, machine->os().env, os::own_executable_path(), console);
  }
  RealEnvironment env;
  return run_hooks(action, agent, env, os::own_executable_path(), console);
}

}  // namespace lw::cli
