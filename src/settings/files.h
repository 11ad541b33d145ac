// Where the program keeps its files (and, through os/file_writes.h, how each is written).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/file_writes.h"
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

}  // namespace lw
