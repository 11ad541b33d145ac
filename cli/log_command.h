// `lidwarden log [-n N] [--follow]`: prints the app's log, lidwarden.log in its data
// directory (the older lidwarden.old.log first), and with --follow the lines it adds.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "run.h"

namespace lw::cli {

// `last`: only the last N lines. `keep_following`: asked before each look for new lines
// while following, and waits between looks itself; false ends the command. Exit code 1
// when there is no log and nothing to follow.
int run_log(const std::filesystem::path& data_dir, std::optional<std::size_t> last, bool follow, Console& console,
            const std::function<bool()>& keep_following);

// The same on the running app's data directory, following until the tool is stopped.
int run_log(std::optional<std::size_t> last, bool follow, Console& console);

}  // namespace lw::cli
