// Gemini CLI's part of `lidwarden hooks`: command hooks in the "hooks" object of its
// user settings.json, in the same shape as Claude Code's.
#pragma once

#include <filesystem>
#include <optional>

#include "hooks_json.h"
#include "os/os.h"

namespace lw::cli {

// Said by install and status: hooks that never run in an untrusted folder look broken.
inline constexpr const char* kGeminiTrustNote =
    "Gemini CLI runs hooks only in folders you trust (it asks when it opens a new one; trustedFolders.json beside "
    "settings.json lists them).";

// $GEMINI_CLI_HOME/.gemini/settings.json, else <home>/.gemini/settings.json; nothing
// without a home.
std::optional<std::filesystem::path> gemini_settings_path(os::Environment& env);

// Our hooks for Gemini CLI: BeforeAgent and BeforeTool report working, Notification for
// a tool permission waiting, AfterAgent finished, SessionEnd idle.
const HookSet& gemini_hook_set();

}  // namespace lw::cli
