// Where the program keeps its files, and how every one of them is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/os.h"

namespace lw {

// The data directory: %APPDATA%\Lidwarden, else %USERPROFILE%\AppData\Roaming\Lidwarden;
// with neither set, the platform's own place (Linux: $XDG_DATA_HOME/lidwarden or
// ~/.local/share/lidwarden), else .\AppData\Roaming\Lidwarden. Creates it (and its
// parents) when missing, ignoring failures: the callers see them when they write.
std::filesystem::path data_dir(os::Environment& env);
// The same place without creating anything: the companion tool must not leave a data
// directory behind when it finds no app there.
std::filesystem::path data_dir_location(os::Environment& env);

// The temporary name write_atomic uses: the extension replaced by "tmp" and the process
// id (config.json -> config.tmp4242), or ".tmp<pid>" appended to a name without one.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint32_t pid);

// Writes a whole file so that a reader sees either the old or the new content: a
// temporary file in the same folder, flushed to disk, then moved over the target.
// Returns the error of the first failing step; a temporary left behind by a failure is
// not removed here.
std::optional<std::string> write_atomic(const std::filesystem::path& path, std::string_view content);

// The same without the flush to disk, for files rewritten so often that forcing each
// write out would cost battery (the heartbeat).
std::optional<std::string> write_replacing(const std::filesystem::path& path, std::string_view content);

}  // namespace lw
