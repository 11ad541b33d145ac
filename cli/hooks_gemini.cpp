#include "hooks_gemini.h"

#include "hooks_files.h"

namespace lw::cli {
namespace {

constexpr HookSpec kGeminiHooks[] = {
    {"BeforeAgent", nullptr, "working"},
    {"BeforeTool", nullptr, "working"},
    {"Notification", "ToolPermission", "waiting"},
    {"AfterAgent", nullptr, "finished"},
    {"SessionEnd", nullptr, "idle"},
};

// Gemini CLI runs hook commands with bash -c, and on Windows with PowerShell -Command.
#ifdef _WIN32
constexpr bool kRunsInPowerShell = true;
#else
constexpr bool kRunsInPowerShell = false;
#endif

}  // namespace

std::optional<std::filesystem::path> gemini_settings_path(os::Environment& env) {
  auto home = folder_from_env(env, "GEMINI_CLI_HOME");
  if (!home) home = user_home(env);
  if (!home) return std::nullopt;
  return *home / ".gemini" / "settings.json";
}

const HookSet& gemini_hook_set() {
  static const HookSet set{"Gemini CLI", "gemini", kGeminiHooks, kRunsInPowerShell, "hooksConfig", kGeminiTrustNote};
  return set;
}

}  // namespace lw::cli
