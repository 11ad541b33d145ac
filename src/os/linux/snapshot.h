// The process list from /proc for Processes::snapshot.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "os/linux/fd.h"
#include "os/os.h"

namespace lw::os::linux_proc {

// What a snapshot tells of a process that stays the same for its life: its name, and for
// processes of our own session its image path and, for script runtimes, its command line
// and the script it runs.
struct ProcessFacts {
  std::string name;
  std::optional<std::string> path;
  std::vector<std::string> args;
  std::optional<std::string> script;
  bool same_session = false;
};

// Reads those facts under `proc` (an open /proc) for the process whose stat file gave
// `comm`, as seen by a process of user `own_uid` in login session `own_session`.
ProcessFacts read_process_facts(int proc, const char* pid_text, std::string_view comm, uid_t own_uid,
                                const std::optional<std::uint32_t>& own_session);

// The login session id of a process ("self" for this one); nothing without audit support.
std::optional<std::uint32_t> read_session(int proc, const char* pid_text);

// The short name in a stat file's text, between the first '(' and the last ')'.
std::string_view comm_of(std::string_view stat);

// Lists /proc when a process may have started since the last call. What stays the same for
// the life of a process (its name, image path, session and command line) is remembered per
// pid and creation time.
//
// A process seen before costs one cheap system call per snapshot: its CPU clock. Rendering
// its stat file costs three times as much, and what else stat tells changes only at an
// exec (the short name) or when the parent ends (the parent pid). A pidfd per process, all
// in one epoll set, says which ones ended; their children are read again for their new
// parent. Stat is read every snapshot while a process is young (an exec usually follows
// its start within moments) and otherwise on a rotation, so an exec late in a process's
// life shows within the rotation's length. Without pidfds (old kernels, no descriptors
// left) stat is read every snapshot, through a descriptor kept open: one system call
// instead of open, read and close. The descriptors come from a budget taken from the
// process's real limit: a pidfd for every process first, a stat descriptor beside it while
// half the budget is left; a process beyond the budget has its stat file opened each time,
// which costs more but still the same for each process.
//
// Kernel threads are no programs: nothing a person runs, no executable, no user session.
// They are remembered so that each costs nothing per snapshot, and left out of it.
class ProcessTable {
 public:
  struct Timing {
    // Stat is read every snapshot while a process is younger than this.
    std::uint32_t young_seconds = 30;
    // Otherwise once in this many snapshots.
    std::uint32_t stat_every = 15;
  };
  ProcessTable() : ProcessTable(Timing{}) {}
  explicit ProcessTable(Timing timing);
  // Never fails: on trouble it returns what it has.
  std::vector<ProcessInfo> snapshot();
  // The same into `out`, whose entries are reused: a process that keeps its place copies
  // its texts into the room they had, so an unchanged machine costs no allocation.
  void snapshot(std::vector<ProcessInfo>& out);

 private:
  struct Known {
    std::uint64_t reading = 0;  // ProcessInfo::reading of what it learned
    std::uint64_t start_ticks = 0;
    FileTime start = 0;  // start_ticks as a FileTime, worked out once
    std::string comm;
    std::string name;
    std::optional<std::string> path;
    std::vector<std::string> args;
    std::optional<std::string> script;
    bool same_session = false;
    std::uint32_t parent = 0;
    std::uint32_t seen = 0;       // the snapshot that last listed it
    std::uint32_t stat_due = 0;   // the snapshot that reads its stat again
    bool reread = false;          // its parent ended: read its stat at the next snapshot
    bool kernel = false;          // a kernel thread: remembered, never listed
    clockid_t clock = 0;          // its CPU clock; valid while `ended` is open
    linux_fd::Fd stat;            // kept open while the descriptor budget allows
    linux_fd::Fd ended;           // pidfd, readable once the process has ended
  };
  // A pid as text for the paths below /proc, made only when a file of it is opened.
  class PidText {
   public:
    PidText(std::uint32_t pid, const char* listed) : pid_(pid), text_(listed) {}
    const char* get();

   private:
    std::uint32_t pid_;
    const char* text_;
    char room_[16];
  };
  void learn(Known& known, const char* pid_text, std::string_view comm);
  // The next entry of `out` to fill.
  ProcessInfo& next_entry(std::vector<ProcessInfo>& out);
  // Fills `info` with what is known of the process and the figures of this snapshot.
  static void fill(ProcessInfo& info, const Known& known, std::uint32_t pid, std::uint32_t parent,
                   std::uint64_t cpu_time_ns);
  static void copy_facts(ProcessInfo& info, const Known& known);
  void mark_seen(Known& known);
  void list(std::vector<ProcessInfo>& out);
  // Adds the process to `out` when it still runs (a kernel thread stays out of it) and
  // gives its record; nothing when it is gone.
  Known* visit(std::uint32_t pid, PidText& pid_text, std::vector<ProcessInfo>& out);
  // Processes seen before that are still running: the CPU clock, and stat when it is due.
  bool revisit(std::uint32_t pid, PidText& pid_text, Known& known, std::vector<ProcessInfo>& out);
  // Stat read again: false when the process has ended.
  bool reread_stat(PidText& pid_text, Known& known);
  // Drops the processes whose pidfd says they ended and marks their children.
  void drop_ended();
  void watch_end(Known& known, std::uint32_t pid);
  // Keeps a just-opened stat descriptor for the next reads while the budget allows.
  void keep_stat(Known& known, linux_fd::Fd opened);
  void release(Known& known);
  bool stat_is_due(const Known& known) const;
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
  // The records stay where they are in the map until they are dropped, which also takes
  // them out of this list.
  struct Listed {
    std::uint32_t pid;
    Known* known;
  };
  std::vector<Listed> order_;
  linux_fd::Fd loadavg_;
  std::optional<std::uint64_t> listed_at_pid_;
  std::uint32_t since_listing_ = 0;
  std::uint32_t generation_ = 0;
  std::size_t last_count_ = 0;
  std::size_t used_ = 0;  // entries of the snapshot being taken
  std::size_t out_size_ = 0;  // the size of the snapshot being taken into
  std::size_t seen_now_ = 0;  // known processes this snapshot has seen so far
  std::size_t trimmed_at_ = 0;  // the count at which freed memory last went back
  bool trim_again_ = false;
  std::vector<std::uint32_t> ended_;  // drop_ended's room
  std::size_t kept_open_ = 0;
  std::size_t keep_open_budget_ = 0;
  Timing timing_;
  std::uint64_t now_ticks_ = 0;  // boot-time clock in the ticks of stat's start time
  std::uint64_t young_ticks_ = 0;  // Timing::young_seconds in those ticks
  bool pidfds_work_ = true;
  // Every pidfd, so one call per snapshot finds the processes that ended.
  linux_fd::Fd ended_set_;
};

}  // namespace lw::os::linux_proc
