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

// A bare program name ("notepad.exe") as found in the system's own folders, the system
// folder first and then the Windows folder; nothing when neither has it. CreateProcess's
// own search for a bare name begins in this program's folder and the current folder,
// where a planted copy would run instead. A name with a folder is returned as it is.
std::optional<std::filesystem::path> system_program(const std::filesystem::path& program);

// This process's environment, as entries.
std::vector<std::wstring> current_environment();

}  // namespace lw::os::win
