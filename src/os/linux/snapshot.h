// The process list from /proc for Processes::snapshot.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "os/linux/fd.h"
#include "os/os.h"

namespace lw::os::linux_proc {

// Lists /proc when a process may have started since the last call. What stays the same for the life of a process (its name,
// image path, session and command line) is remembered per pid and creation time, so a
// process seen before costs one read of its stat file per snapshot. An exec keeps pid and
// creation time but changes the short name in stat, which makes the entry be read anew.
//
// The stat file of a known process stays open and is read again from its start: one
// system call a process and tick instead of open, read and close. The descriptor stays
// bound to that process, so once it ends (and its pid may be reused) reading fails.
class ProcessTable {
 public:
  ProcessTable();
  // Never fails: on trouble it returns what it has.
  std::vector<ProcessInfo> snapshot();

 private:
  struct Known {
    std::uint64_t start_ticks = 0;
    std::string comm;
    std::string name;
    std::optional<std::string> path;
    std::vector<std::string> args;
    bool same_session = false;
    std::uint32_t seen = 0;  // the snapshot that last listed it
    linux_fd::Fd stat;       // kept open while the descriptor budget allows
  };
  void learn(Known& known, const char* pid_text, std::string_view comm);
  void list(std::vector<ProcessInfo>& out);
  // Adds the process to `out` when it still runs; false when it is gone.
  bool visit(std::uint32_t pid, const char* pid_text, std::vector<ProcessInfo>& out);
  // The last pid the kernel handed out, from /proc/loadavg.
  std::optional<std::uint64_t> last_pid();
  void forget_unseen();

  linux_fd::Fd proc_;
  std::unique_ptr<char[]> dir_buffer_;
  uid_t own_uid_;
  std::optional<std::uint32_t> own_session_;
  std::optional<std::uint64_t> boot_;
  std::unordered_map<std::uint32_t, Known> known_;
  // The processes of the last snapshot in listing order, and the last pid handed out when
  // /proc was last listed: while no pid was handed out since, no process can have
  // started, and the listing is skipped.
  std::vector<std::uint32_t> order_;
  linux_fd::Fd loadavg_;
  std::optional<std::uint64_t> listed_at_pid_;
  std::uint32_t since_listing_ = 0;
  std::uint32_t generation_ = 0;
  std::size_t last_count_ = 0;
  std::size_t kept_open_ = 0;
  std::size_t keep_open_budget_ = 0;
};

}  // namespace lw::os::linux_proc
