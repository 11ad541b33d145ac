#include "os/linux/snapshot.h"

#include <malloc.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "common/app_name.h"
#include "common/text.h"
#include "os/linux/proc_stat.h"

namespace lw::os::linux_proc {
namespace {

using linux_fd::Fd;

// The same limit the Windows side has for its command-line buffer: longer command lines
// give no words at all rather than a cut-off list.
constexpr std::size_t kCommandLineLimit = 8192;

// A pidfd per process, and a stat descriptor for as many as room allows, for ten thousand
// processes and more; within the hard limit the system sets.
constexpr rlim_t kWantedDescriptors = 65536;
// Left for everything else the program opens.
constexpr rlim_t kReservedDescriptors = 256;

std::optional<std::uint32_t> parse_pid(const char* text) {
  std::uint32_t pid = 0;
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, pid);
  if (ec != std::errc() || p != end || text == end) return std::nullopt;
  return pid;
}

// "<pid>/<file>" relative to /proc; pid texts are at most 10 digits.
struct PidPath {
  PidPath(const char* pid_text, std::string_view file) {
    const std::size_t n = std::min<std::size_t>(std::strlen(pid_text), 10);
    std::memcpy(text, pid_text, n);
    text[n] = '/';
    const std::size_t m = std::min(file.size(), sizeof text - n - 2);
    std::memcpy(text + n + 1, file.data(), m);
    text[n + 1 + m] = '\0';
  }
  char text[32];
};

std::optional<std::string> exe_target(int proc, const char* pid_text) {
  char buffer[4096];
  const ssize_t n = ::readlinkat(proc, PidPath(pid_text, "exe").text, buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  std::string_view target(buffer, static_cast<std::size_t>(n));
  // The kernel marks an executable that was replaced or removed since it started (as a
  // package update does to a running program); the program is still the one named.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
  if (target.empty()) return std::nullopt;
  return std::string(target);
}

// The words of a command line as Windows gives them for the same text: the arguments
// joined by spaces, split at runs of white space, double quotes stripped at both ends.
std::vector<std::string> command_words(int proc, const char* pid_text) {
  char buffer[kCommandLineLimit + 1];
  const long n = linux_fd::read_at(proc, PidPath(pid_text, "cmdline").text, buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) > kCommandLineLimit) return {};
  std::replace(buffer, buffer + n, '\0', ' ');
  return command_line_words(std::string_view(buffer, static_cast<std::size_t>(n)));
}

// The script word of a runtime's command line (the first word after the runtime's own
// that is no option, as at most four words are read), resolved through its links against
// the process's working folder; nothing when it is no link or cannot be resolved.
std::optional<std::string> resolved_script(const char* pid_text, const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size() && i < 4; ++i) {
    const std::string& word = args[i];
    if (word.empty() || word[0] == '-') continue;
    const std::string path = word[0] == '/' ? word : "/proc/" + std::string(pid_text) + "/cwd/" + word;
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr || word == real) return std::nullopt;
    return std::string(real);
  }
  return std::nullopt;
}

std::uint64_t as_ns(const struct timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace

// It may itself hold either parenthesis.
std::string_view comm_of(std::string_view stat) {
  const auto open = stat.find('(');
  const auto close = stat_name_end(stat);
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return {};
  return stat.substr(open + 1, close - open - 1);
}

std::optional<std::uint32_t> read_session(int proc, const char* pid_text) {
  char buffer[32];
  const long n = linux_fd::read_at(proc, PidPath(pid_text, "sessionid").text, buffer, sizeof buffer);
  if (n <= 0) return std::nullopt;
  std::uint32_t id = 0;
  auto [p, ec] = std::from_chars(buffer, buffer + n, id);
  if (ec != std::errc()) return std::nullopt;
  return id;
}

ProcessFacts read_process_facts(int proc, const char* pid_text, std::string_view comm, uid_t own_uid,
                                const std::optional<std::uint32_t>& own_session) {
  ProcessFacts facts;
  // /proc/<pid> belongs to the user the process runs as. It is looked up afresh: a kept
  // stat descriptor would still show the owner from before a change of user and exec.
  struct stat owner {};
  bool same = ::fstatat(proc, pid_text, &owner, 0) == 0 && owner.st_uid == own_uid;
  // Without login session ids on either side (no audit support), the user alone decides.
  if (same && own_session) {
    if (const auto session = read_session(proc, pid_text)) same = *session == *own_session;
  }
  facts.same_session = same;

  // The kernel's short name is the name the program was started by, before links are
  // resolved: Claude Code's native install is a "claude" link to a file named after its
  // version. The kernel keeps 15 characters of it; a name that long may be cut, so the
  // exe link names those (and any process whose short name is all we can read stays so).
  std::optional<std::string> exe = exe_target(proc, pid_text);
  facts.name = app_name_of(comm.size() < 15 || !exe ? comm : std::string_view(*exe));
  if (!same) return facts;
  facts.path = std::move(exe);
  if (lw::wants_command_line(facts.name)) facts.args = command_words(proc, pid_text);
  if (lw::is_script_runtime(facts.name)) facts.script = resolved_script(pid_text, facts.args);
  return facts;
}

ProcessTable::ProcessTable(Timing timing) : own_uid_(::geteuid()), timing_(timing) {
  if (timing_.stat_every == 0) timing_.stat_every = 1;
  young_ticks_ = std::uint64_t{timing_.young_seconds} * ticks_per_second();
  proc_ = Fd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc_) own_session_ = read_session(proc_.get(), "self");
  boot_ = boot_time_once();

  // Desktop sessions start programs with a soft limit of 1024 descriptors and a far higher
  // hard one; the program never uses select(), so it raises the soft limit as far as it
  // needs and keeps a reserve for everything else.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kWantedDescriptors);
  if (limit.rlim_cur < wanted) {
    struct rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const rlim_t allowed = std::min(limit.rlim_cur, kWantedDescriptors);
  if (allowed > kReservedDescriptors) keep_open_budget_ = static_cast<std::size_t>(allowed - kReservedDescriptors);
}

std::vector<ProcessInfo> ProcessTable::snapshot() {
  std::vector<ProcessInfo> out;
  snapshot(out);
  return out;
}

void ProcessTable::snapshot(std::vector<ProcessInfo>& out) {
  ++generation_;
  used_ = 0;
  seen_now_ = 0;
  try {
    list(out);
  } catch (...) {
    // Out of memory mid-way: what was gathered is still a true picture of those processes.
  }
  out.resize(std::min(used_, out.size()));
  forget_unseen();
  last_count_ = out.size();
  // Growing to thousands of processes leaves the tables' earlier, smaller rooms freed but
  // resident; they go back to the system at this snapshot and the next (whose tick has
  // grown the tables built from it).
  if (last_count_ > trimmed_at_ + trimmed_at_ / 4 + 256) {
    trimmed_at_ = last_count_;
    trim_again_ = true;
    ::malloc_trim(0);
  } else if (trim_again_) {
    trim_again_ = false;
    ::malloc_trim(0);
  }
}

const char* ProcessTable::PidText::get() {
  if (text_ == nullptr) {
    auto [end, ec] = std::to_chars(room_, room_ + sizeof room_ - 1, pid_);
    *end = '\0';
    text_ = room_;
  }
  return text_;
}

inline ProcessInfo& ProcessTable::next_entry(std::vector<ProcessInfo>& out) {
  if (used_ == out_size_) {
    out.emplace_back();
    ++out_size_;
  }
  return out[used_++];
}

void ProcessTable::release(Known& known) {
  if (known.stat) --kept_open_;
  if (known.ended) --kept_open_;
  known.stat.reset();
  known.ended.reset();
}

inline void ProcessTable::mark_seen(Known& known) {
  if (known.seen == generation_) return;
  known.seen = generation_;
  ++seen_now_;
}

void ProcessTable::copy_facts(ProcessInfo& info, const Known& known) {
  info.name = known.name;
  info.args = known.args;
  info.script = known.script;
  info.path = known.path;
  info.same_session = known.same_session;
  info.reading = known.reading;
}

inline void ProcessTable::fill(ProcessInfo& info, const Known& known, std::uint32_t pid, std::uint32_t parent,
                               std::uint64_t cpu_time_ns) {
  // An entry that already holds this reading of the process (the same place as the last
  // snapshot, nothing learned since) keeps its texts: an idle machine copies none of them.
  if (info.reading != known.reading || info.pid != pid) copy_facts(info, known);
  info.cpu_time_ns = cpu_time_ns;
  info.start = known.start;
  info.pid = pid;
  info.parent = parent;
}

void ProcessTable::forget_unseen() {
  // Each process still known was seen by this snapshot: nothing to look for.
  if (seen_now_ == known_.size()) return;
  for (auto at = known_.begin(); at != known_.end();) {
    if (at->second.seen == generation_) {
      ++at;
      continue;
    }
    release(at->second);
    at = known_.erase(at);
  }
}

void ProcessTable::drop_ended() {
  if (!ended_set_) return;
  std::vector<std::uint32_t>& ended = ended_;
  ended.clear();
  struct epoll_event events[64];
  for (;;) {
    const int n = ::epoll_wait(ended_set_.get(), events, 64, 0);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) {
      const std::uint32_t pid = events[i].data.u32;
      const auto at = known_.find(pid);
      if (at == known_.end() || !at->second.ended) continue;
      ended.push_back(pid);
      // Closing its pidfd also takes it out of the set.
      release(at->second);
      known_.erase(at);
    }
    if (n < 64) break;
  }
  if (ended.empty()) return;
  std::sort(ended.begin(), ended.end());
  // The listing order points at the records just dropped; their pids stay in it, as one
  // may already name a new process.
  for (Listed& listed : order_) {
    if (std::binary_search(ended.begin(), ended.end(), listed.pid)) listed.known = nullptr;
  }
  // Their children now belong to another parent (init or a subreaper).
  for (auto& [pid, known] : known_) {
    if (std::binary_search(ended.begin(), ended.end(), known.parent)) known.reread = true;
  }
}

void ProcessTable::watch_end(Known& known, std::uint32_t pid) {
#ifdef SYS_pidfd_open
  if (!pidfds_work_ || kept_open_ >= keep_open_budget_) return;
  if (!ended_set_) {
    ended_set_ = Fd(::epoll_create1(EPOLL_CLOEXEC));
    if (!ended_set_) {
      pidfds_work_ = false;
      return;
    }
  }
  // Close-on-exec by default.
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) {
    if (errno == ENOSYS || errno == EPERM) pidfds_work_ = false;
    return;
  }
  linux_fd::Fd pidfd(static_cast<int>(fd));
  clockid_t clock = 0;
  if (::clock_getcpuclockid(static_cast<pid_t>(pid), &clock) != 0) return;
  struct epoll_event watch {};
  watch.events = EPOLLIN;
  watch.data.u32 = pid;
  if (::epoll_ctl(ended_set_.get(), EPOLL_CTL_ADD, pidfd.get(), &watch) != 0) return;
  known.ended = std::move(pidfd);
  known.clock = clock;
  ++kept_open_;
  // Spread the rotation's stat reads over its snapshots.
  known.stat_due = generation_ + 1 + pid % timing_.stat_every;
#else
  (void)known;
  (void)pid;
#endif
}

void ProcessTable::keep_stat(Known& known, Fd opened) {
  // With a pidfd, stat is read only while young and on the rotation: its descriptor saves
  // little, so it is kept only while half the budget is left for later processes' pidfds.
  const std::size_t limit = known.ended ? keep_open_budget_ / 2 : keep_open_budget_;
  if (!opened || known.stat || kept_open_ >= limit) return;
  known.stat = std::move(opened);
  ++kept_open_;
}

inline bool ProcessTable::stat_is_due(const Known& known) const {
  if (!known.ended || known.reread || generation_ >= known.stat_due) return true;
  return now_ticks_ < known.start_ticks + young_ticks_;
}

std::optional<std::uint64_t> ProcessTable::last_pid() {
  if (!loadavg_) loadavg_ = Fd(::openat(proc_.get(), "loadavg", O_RDONLY | O_CLOEXEC));
  if (!loadavg_) return std::nullopt;
  // "0.10 0.05 0.01 2/345 6789": the last field is the pid handed out most recently.
  char text[128];
  const long n = linux_fd::reread_record(loadavg_.get(), text, sizeof text);
  if (n <= 0) return std::nullopt;
  std::string_view line(text, static_cast<std::size_t>(n));
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  const auto space = line.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::uint64_t pid = 0;
  const char* first = line.data() + space + 1;
  const char* last = line.data() + line.size();
  auto [p, ec] = std::from_chars(first, last, pid);
  if (ec != std::errc() || p != last || first == last) return std::nullopt;
  return pid;
}

void ProcessTable::list(std::vector<ProcessInfo>& out) {
  if (!proc_) return;
  if (out.capacity() < last_count_ + 32) out.reserve(last_count_ + 32);
  struct timespec boot_clock {};
  if (::clock_gettime(CLOCK_BOOTTIME, &boot_clock) == 0) {
    const std::uint64_t tps = ticks_per_second();
    now_ticks_ = static_cast<std::uint64_t>(boot_clock.tv_sec) * tps +
                 static_cast<std::uint64_t>(boot_clock.tv_nsec) * tps / 1'000'000'000ULL;
  }
  drop_ended();
  out_size_ = out.size();

  // Read before listing, so a process started during the listing shows as a new pid next
  // time. A listing now and then still covers a /proc that belongs to another namespace.
  const auto pid_now = last_pid();
  constexpr std::uint32_t kListAtLeastEvery = 15;
  if (pid_now && listed_at_pid_ == pid_now && since_listing_ < kListAtLeastEvery) {
    ++since_listing_;
    std::size_t kept = 0;
    for (const Listed listed : order_) {
      PidText text(listed.pid, nullptr);
      // A process with a pidfd is looked at through its record at once; visit may make
      // another one's record anew.
      Known* known = listed.known != nullptr && listed.known->ended
                         ? (revisit(listed.pid, text, *listed.known, out) ? listed.known : nullptr)
                         : visit(listed.pid, text, out);
      if (known != nullptr) order_[kept++] = {listed.pid, known};
    }
    order_.resize(kept);
    return;
  }

  // A fresh descriptor per listing: /proc lists the processes alive when it is read.
  Fd dir(::openat(proc_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  if (!dir_buffer_) dir_buffer_ = std::make_unique<char[]>(linux_fd::kDirBufferSize);
  order_.clear();
  listed_at_pid_ = pid_now;
  since_listing_ = 0;

  linux_fd::DirEntries entries(dir.get(), dir_buffer_.get(), linux_fd::kDirBufferSize);
  while (const auto* entry = entries.next()) {
    const char* pid_text = entry->d_name;
    const auto pid = parse_pid(pid_text);
    if (!pid || *pid <= 4) continue;
    PidText text(*pid, pid_text);
    if (Known* known = visit(*pid, text, out)) order_.push_back({*pid, known});
  }
}

bool ProcessTable::reread_stat(PidText& pid_text, Known& known) {
  char text[2048];
  const long n = known.stat ? linux_fd::reread_record(known.stat.get(), text, sizeof text)
                            : linux_fd::read_at(proc_.get(), PidPath(pid_text.get(), "stat").text, text, sizeof text);
  const auto fields = n > 0 ? parse_stat(std::string_view(text, static_cast<std::size_t>(n))) : std::nullopt;
  if (!fields || fields->state == 'Z' || fields->state == 'X') return false;
  if (known.start_ticks != fields->start_ticks || known.comm != fields->comm) {
    known.start_ticks = fields->start_ticks;
    known.start = boot_ ? start_as_filetime(*boot_, known.start_ticks) : 0;
    learn(known, pid_text.get(), fields->comm);
  }
  known.parent = fields->ppid;
  known.reread = false;
  known.stat_due = generation_ + timing_.stat_every;
  return true;
}

inline bool ProcessTable::revisit(std::uint32_t pid, PidText& pid_text, Known& known, std::vector<ProcessInfo>& out) {
  // Its pidfd was not readable at the start of this snapshot, so the pid is still its own.
  if (known.kernel) {
    mark_seen(known);
    return true;
  }
  struct timespec cpu {};
  const bool running = ::clock_gettime(known.clock, &cpu) == 0 && (!stat_is_due(known) || reread_stat(pid_text, known));
  if (!running) {
    release(known);
    known_.erase(pid);
    return false;
  }
  mark_seen(known);
  fill(next_entry(out), known, pid, known.parent, as_ns(cpu));
  return true;
}

ProcessTable::Known* ProcessTable::visit(std::uint32_t pid, PidText& pid_text, std::vector<ProcessInfo>& out) {
  // A process may end at any point below; every failed read just leaves it out.
  char text[2048];
  long n = -1;
  auto at = known_.find(pid);
  if (at != known_.end() && at->second.ended) {
    Known& known = at->second;
    return revisit(pid, pid_text, known, out) ? &known : nullptr;
  }
  if (at != known_.end() && at->second.stat) {
    n = linux_fd::reread_record(at->second.stat.get(), text, sizeof text);
    // Ended, and the pid now names another process or none.
    if (n <= 0) {
      release(at->second);
      known_.erase(at);
      at = known_.end();
    }
  }
  Fd opened;
  if (n <= 0) {
    opened = Fd(::openat(proc_.get(), PidPath(pid_text.get(), "stat").text, O_RDONLY | O_CLOEXEC));
    if (!opened) return nullptr;
    n = linux_fd::read_all(opened.get(), text, sizeof text);
    if (n <= 0) return nullptr;
  }
  const auto fields = parse_stat(std::string_view(text, static_cast<std::size_t>(n)));
  // Zombies have ended; running_start says the same of them.
  if (!fields || fields->state == 'Z' || fields->state == 'X') return nullptr;
  const std::string_view comm = fields->comm;

  if (at == known_.end()) at = known_.try_emplace(pid).first;
  Known& known = at->second;
  const bool first_sight = known.seen == 0;
  if ((fields->flags & kKernelThreadFlag) != 0) {
    known.kernel = true;
    known.comm.assign(comm);
    mark_seen(known);
    if (first_sight) watch_end(known, pid);
    // Its pidfd alone says when it ends; without one, its stat file is read again.
    if (!known.ended) keep_stat(known, std::move(opened));
    return &known;
  }
  if (first_sight) watch_end(known, pid);
  if (first_sight || known.start_ticks != fields->start_ticks || known.comm != comm) {
    known.start_ticks = fields->start_ticks;
    known.start = boot_ ? start_as_filetime(*boot_, known.start_ticks) : 0;
    learn(known, pid_text.get(), comm);
  }
  known.parent = fields->ppid;
  mark_seen(known);
  keep_stat(known, std::move(opened));
  std::uint64_t cpu_ns = ticks_to_ns(fields->utime + fields->stime);
  if (first_sight) {
    // From now on its CPU time comes from its clock, to the nanosecond; mixing the two
    // sources would show the rounding of stat's ticks as CPU use.
    struct timespec cpu {};
    if (known.ended) {
      if (::clock_gettime(known.clock, &cpu) != 0) {
        release(known);
        known_.erase(at);
        return nullptr;
      }
      cpu_ns = as_ns(cpu);
    }
  }
  fill(next_entry(out), known, pid, fields->ppid, cpu_ns);
  return &known;
}

void ProcessTable::learn(Known& known, const char* pid_text, std::string_view comm) {
  known.comm.assign(comm);
  known.reading = new_process_reading();
  ProcessFacts facts = read_process_facts(proc_.get(), pid_text, comm, own_uid_, own_session_);
  known.name = std::move(facts.name);
  known.path = std::move(facts.path);
  known.args = std::move(facts.args);
  known.script = std::move(facts.script);
  known.same_session = facts.same_session;
}

}  // namespace lw::os::linux_proc
