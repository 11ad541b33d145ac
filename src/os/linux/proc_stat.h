// Reading /proc/<pid>/stat: the fields the program needs, and the creation time in the
// common FileTime count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/os.h"

namespace lw::os::linux_proc {

struct StatFields {
  // The short name, between the first '(' and the last ')': a view into the parsed text.
  std::string_view comm;
  char state = '?';
  std::uint32_t ppid = 0;
  std::uint32_t flags = 0;      // the kernel's PF_* flags
  std::uint64_t utime = 0;      // clock ticks
  std::uint64_t stime = 0;      // clock ticks
  std::uint64_t start_ticks = 0;  // clock ticks since boot
};

// The flag of a kernel thread: no program, no user, only the kernel's own work.
inline constexpr std::uint32_t kKernelThreadFlag = 0x00200000;

// Where the name in a stat file's text ends: its last ')'. The kernel shows at most 63
// bytes of name there, so the look back starts just past them instead of at the end of
// the text. npos when there is none.
std::size_t stat_name_end(std::string_view text);

// Parses the text of a stat file; the command name may hold spaces and parentheses, so
// the fields are counted from the last ')'. Nothing when a field it reads is missing or
// is no whole unsigned number.
std::optional<StatFields> parse_stat(std::string_view text);

// Boot time in Unix seconds from /proc/stat; nothing when unreadable.
std::optional<std::uint64_t> boot_time();

// The boot time as first read by this process. The kernel recomputes btime from the wall
// clock, so it can move by a second when the clock is adjusted; creation times must not.
std::optional<std::uint64_t> boot_time_once();

// Clock ticks per second of the times in stat files.
std::uint64_t ticks_per_second();

// Clock ticks as nanoseconds, without overflowing for long-lived processes.
std::uint64_t ticks_to_ns(std::uint64_t ticks);

// Creation time as a FileTime from the start ticks.
FileTime start_as_filetime(std::uint64_t boot_unix, std::uint64_t start_ticks);

// Creation time of a live (non-zombie) process.
std::optional<FileTime> running_start(std::uint32_t pid);

}  // namespace lw::os::linux_proc
