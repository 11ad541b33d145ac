// Slowing and pausing other processes, for app throttling while the lid is shut.
//
// Every call names the process by its pid and creation time and does nothing unless that
// pid still names the process created then, so a reused pid is never touched. The
// system's own pids (0 to 4, which takes in init) and this process are always refused,
// and so is a process that belongs to another user. Engine thread and watchdog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os/os.h"

namespace lw::os {

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Stops every thread of the process. False when it could not; on Linux also when the
  // process is stopped already (by someone else, who keeps it stopped).
  virtual bool pause(std::uint32_t pid, FileTime start) = 0;
  // Undoes one pause.
  virtual bool resume(std::uint32_t pid, FileTime start) = 0;
  // Lowest scheduling priority, plus the system's efficiency mode where it has one.
  // Returns the priority the process had before (Windows: its priority class; Linux: its
  // nice value); nothing when the priority could not be read or set, or (Linux) could
  // not be set back later.
  virtual std::optional<std::int64_t> slow(std::uint32_t pid, FileTime start) = 0;
  // Puts `previous` back (Windows: a class outside 1 to 4294967295 means normal; Linux: a
  // nice value outside -20 to 19 means 0) and hands efficiency back to the system.
  virtual bool unslow(std::uint32_t pid, FileTime start, std::int64_t previous) = 0;
  // Full image path of a running process; nothing when it cannot be read.
  virtual std::optional<std::string> image_path(std::uint32_t pid) = 0;
};

// The real system's.
ProcessControl& native_process_control();

}  // namespace lw::os
