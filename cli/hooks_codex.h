// Codex's part of `lidwarden hooks`: the top-level `notify` program of its config.toml,
// which Codex runs with one more argument (its event, as JSON) when a turn ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/os.h"
#include "run.h"

namespace lw::cli {

// $CODEX_HOME/config.toml, else <home>/.codex/config.toml; nothing without a home.
std::optional<std::filesystem::path> codex_config_path(os::Environment& env);

// The whole line install puts in: notify = ["<tool>", "hook", "codex", "finished"], the
// path written as a TOML basic string.
std::string codex_notify_line(std::string_view tool);

// The command for Codex: `action` is install, remove or status. Only the notify line is
// ever added, replaced or deleted; every other byte of the file stays. Returns the exit
// code.
int run_codex_notify(std::string_view action, const std::filesystem::path& config, std::string_view tool,
                     Console& console);

}  // namespace lw::cli
