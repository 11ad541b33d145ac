// Where the program keeps its files (and, through os/file_writes.h, how each is written).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/file_writes.h"
#include "os/os.h"
#include "os/private_files.h"

namespace lw {

// The data directory: %APPDATA%\Lidwarden, else %USERPROFILE%\AppData\Roaming\Lidwarden;
// with neither set, the platform's own place (Linux: $XDG_DATA_HOME/lidwarden or
// ~/.local/share/lidwarden), else .\AppData\Roaming\Lidwarden. Creates it (and its
// parents) when missing, for this user alone, ignoring failures: the callers see them
// when they write.
std::filesystem::path data_dir(os::Environment& env);
// The same place without creating anything: the companion tool must not leave a data
// directory behind when it finds no app there.
std::filesystem::path data_dir_location(os::Environment& env);

// At start: the data directory made, or tightened, for this user alone, with everything
// of this user's in it (an earlier version wrote files others could read).
void prepare_data_dir(const std::filesystem::path& dir);

// No file the program keeps comes near this size (the largest, stats.json, holds 400
// sessions in about 80 KiB): anything larger is not read at all, so a file grown huge by
// accident or on purpose costs one look at its size.
inline constexpr std::size_t kMaxDataFileBytes = 4 * 1024 * 1024;

// A file of the data directory as the program reads its own: never through a link, at
// most kMaxDataFileBytes; nothing when it is missing or cannot be read so.
std::optional<std::string> read_data_file(const std::filesystem::path& path);

}  // namespace lw
