// The app's heartbeat file `alive`, read before a request is written: when it shows that
// no app is running, the tool says so at once instead of waiting out its time limit, and
// leaves the data directory as it found it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "os/os.h"

namespace lw::cli {

// The app rewrites `alive` at every tick, about every 2 s. Five missed ticks leave room
// for a slow tick (a process snapshot on a loaded machine, a power call that blocks) and
// still tell a dead app well within a person's patience.
inline constexpr std::int64_t kHeartbeatStaleSeconds = 10;

// The creation time of a running process; nothing when the pid runs nothing.
using RunningStart = std::function<std::optional<os::FileTime>(std::uint32_t pid)>;

// Whether a heartbeat of `text`, last written `age_seconds` ago, proves that its app is
// gone: naming a process that no longer runs (or whose pid was reused), or too old when
// the process it names cannot be checked. A stale heartbeat of a process that still runs
// proves nothing (the laptop just woke, a tick ran long): the request and its time limit
// decide then, as they do for a text that is not "unix-seconds pid start".
bool heartbeat_shows_app_gone(std::string_view text, std::int64_t age_seconds, const RunningStart& running_start);

// The same for the `alive` file in `data_dir`, with file times on the real clock and
// processes of the real system. A missing file (or data directory) shows the app gone.
bool app_gone(const std::filesystem::path& data_dir);

}  // namespace lw::cli
