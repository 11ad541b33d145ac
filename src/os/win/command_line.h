// What CreateProcessW takes besides the program: one command line that the child's C
// runtime splits back into the same arguments, and an environment block. Kept apart from
// the starting itself so tests can check the texts exactly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lw::os::win {

// One argument quoted so the Microsoft C runtime's parser yields it unchanged (UTF-8 in
// and out: only ASCII characters matter to the rules).
std::string quote_argument(std::string_view arg);

// The program, quoted for argv[0], followed by every argument quoted.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The "NAME=value" entries a child gets: `current` (as the system lists it) with `changes`
// applied, a name matching case-insensitively as Windows does, sorted by name the way
// CreateProcessW expects.
std::vector<std::wstring> child_environment(std::vector<std::wstring> current, const EnvChanges& changes);

// Entries joined into the block CreateProcessW takes: each NUL-terminated, one more NUL
// at the end.
std::wstring environment_block(const std::vector<std::wstring>& entries);

// This process's environment, as entries.
std::vector<std::wstring> current_environment();

}  // namespace lw::os::win
