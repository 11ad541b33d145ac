// The small marker files the engine and the watchdog share: the heartbeat `alive` and the
// `hold` marker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/os.h"

namespace lw {

inline constexpr const char* kAliveFile = "alive";
inline constexpr const char* kHoldFile = "hold";

// "unix-seconds pid start", no line end.
std::string heartbeat_text(std::int64_t now_unix, std::uint32_t pid, os::FileTime start);

// Rewrites `alive` through alive.tmp<pid>; the write's error, for the person to be told.
// The watchdog treats a stale heartbeat as a dead application, which is the safe reading.
std::optional<std::string> write_heartbeat(const std::filesystem::path& dir, std::int64_t now_unix,
                                           std::uint32_t pid, os::FileTime start);

// write_heartbeat for the engine's every tick: the paths are made once and the text in
// place, so a tick's heartbeat costs no allocation.
class HeartbeatWriter {
 public:
  explicit HeartbeatWriter(const std::filesystem::path& dir);
  std::optional<std::string> write(std::int64_t now_unix, std::uint32_t pid, os::FileTime start);

 private:
  std::filesystem::path file_;
  std::filesystem::path temp_;
};

// Whether the tray application that wrote `heartbeat` (nothing: no readable file) is
// alive at `now_unix`. A three-word heartbeat names its writer, which must still run with
// the same start and be younger than 900 s; any other form only has to be younger than
// 90 s.
bool heartbeat_alive(const std::optional<std::string>& heartbeat, std::int64_t now_unix,
                     os::Processes& processes);

// `hold`: the Unix seconds at which keeping awake began. The write's error.
std::optional<std::string> write_hold_marker(const std::filesystem::path& dir, std::int64_t since_unix);
void delete_hold_marker(const std::filesystem::path& dir);

}  // namespace lw
