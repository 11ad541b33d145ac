// Pausing and slowing other processes: SIGSTOP and SIGCONT through a pidfd, and the
// weakest nice value on every thread for slowing.
#include "os/process_control.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>

#include "common/gcc12_string_warnings.h"
#include "os/linux/fd.h"
#include "os/linux/proc_stat.h"

namespace lw::os {
namespace {

using linux_fd::Fd;

constexpr int kSlowestNice = 19;
constexpr int kFastestNice = -20;
constexpr int kSysNiceBit = 23;  // CAP_SYS_NICE
// The inode number the kernel gives the initial user namespace.
constexpr std::string_view kInitialUserNamespace = "user:[4026531837]";

// A process this program may act on: a pidfd taken before the checks (when the kernel has
// them) and its /proc folder opened after, so what the checks read and what the signal
// reaches are the process the caller named.
struct Target {
  pid_t pid = 0;
  Fd pidfd;  // not open on kernels without pidfds: then plain kill, with its small race
  Fd dir;
  linux_proc::StatFields stat;
};

// The system's own pids, this process, and anything that is no pid at all (0 and the
// negative pid_t values would make kill() reach whole groups).
bool may_touch(std::uint32_t pid) {
  return pid > 4 && pid <= static_cast<std::uint32_t>(INT_MAX) && pid != static_cast<std::uint32_t>(::getpid());
}

// The first number after `key` at the start of a line of a /proc text.
LW_GCC12_STRING_WARNINGS_OFF
template <typename T>
std::optional<T> field_after(std::string_view text, std::string_view key, int base = 10) {
  std::size_t at = text.starts_with(key) ? 0 : text.find("\n" + std::string(key));
  if (at == std::string_view::npos) return std::nullopt;
  at += (text[at] == '\n' ? 1 : 0) + key.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  T value{};
  auto [p, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value, base);
  if (ec != std::errc()) return std::nullopt;
  return value;
}
LW_GCC12_STRING_WARNINGS_ON

std::string_view read_into(int dir, const char* name, char* buffer, std::size_t size) {
  const long n = linux_fd::read_at(dir, name, buffer, size);
  if (n <= 0 || static_cast<std::size_t>(n) >= size) return {};
  return {buffer, static_cast<std::size_t>(n)};
}

// The real uid: the user who started the process, which a set-user-id program keeps.
std::optional<uid_t> real_uid(int dir) {
  char buffer[4096];
  return field_after<uid_t>(read_into(dir, "status", buffer, sizeof buffer), "Uid:");
}

// The process `pid`, when it may be touched, still is the one created at `start` (when
// given) and runs as our own user: only the person's own apps are ever signalled or
// reniced, also when this program runs as root.
std::optional<Target> open_target(std::uint32_t pid, const FileTime* start) {
  if (!may_touch(pid)) return std::nullopt;
  Target target;
  target.pid = static_cast<pid_t>(pid);
  // The pidfd first: if the pid is reused after this, the checks below read the newcomer
  // and refuse it, and the signal still could only reach the process we opened.
  const long pidfd = ::syscall(SYS_pidfd_open, target.pid, 0);
  if (pidfd >= 0) {
    target.pidfd = Fd(static_cast<int>(pidfd));
  } else if (errno != ENOSYS && errno != EPERM) {  // EPERM: a sandbox filters it out
    return std::nullopt;
  }
  const std::string path = "/proc/" + std::to_string(pid);
  target.dir = Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target.dir) return std::nullopt;
  char buffer[1024];
  const auto stat = linux_proc::parse_stat(read_into(target.dir.get(), "stat", buffer, sizeof buffer));
  if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  if (start != nullptr) {
    const auto boot = linux_proc::boot_time_once();
    if (!boot || linux_proc::start_as_filetime(*boot, stat->start_ticks) != *start) return std::nullopt;
  }
  const auto uid = real_uid(target.dir.get());
  if (!uid || *uid != ::getuid()) return std::nullopt;
  target.stat = *stat;
  return target;
}

bool send(const Target& target, int signal) {
  if (target.pidfd) {
    if (::syscall(SYS_pidfd_send_signal, target.pidfd.get(), signal, nullptr, 0) == 0) return true;
    if (errno != ENOSYS && errno != EPERM) return false;
  }
  return ::kill(target.pid, signal) == 0;
}

// The kernel checks CAP_SYS_NICE against the initial user namespace, so the bit counts
// only there: root in a container of its own cannot raise a nice value back.
bool can_raise_any_priority() {
  char link[64];
  const ssize_t n = ::readlink("/proc/self/ns/user", link, sizeof link);
  if (n <= 0 || std::string_view(link, static_cast<std::size_t>(n)) != kInitialUserNamespace) return false;
  Fd self(::open("/proc/thread-self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!self) self = Fd(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!self) return false;
  char buffer[4096];
  // Capabilities belong to each thread; the kernel asks about the calling one.
  const auto caps = field_after<std::uint64_t>(read_into(self.get(), "status", buffer, sizeof buffer), "CapEff:", 16);
  return caps && ((*caps >> kSysNiceBit) & 1) != 0;
}

// The target's own RLIMIT_NICE, which is what the kernel weighs when a nice value goes
// down; nothing when it cannot be read.
std::optional<rlim_t> nice_limit(const Target& target) {
  char buffer[4096];
  const std::string_view limits = read_into(target.dir.get(), "limits", buffer, sizeof buffer);
  constexpr std::string_view kKey = "\nMax nice priority";
  const auto at = limits.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = limits.substr(at + kKey.size());
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  if (rest.starts_with("unlimited")) return RLIM_INFINITY;
  rlim_t value = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Whether `previous` can be set again once the process runs at the slowest nice value.
// Slowing an app we could not put back would leave it slow for good.
bool can_set_back(const Target& target, int previous) {
  if (previous >= kSlowestNice) return true;  // raising a nice value is always allowed
  if (can_raise_any_priority()) return true;
  const auto limit = nice_limit(target);
  return limit && (*limit == RLIM_INFINITY || static_cast<rlim_t>(20 - previous) <= *limit);
}

// Nice is per thread on Linux, so every thread gets it; the main thread first, and it alone
// decides the outcome (others may end meanwhile). setpriority takes a pid, not a pidfd:
// the pid was checked just before, and the kernel hands pids out in turn, so a reuse in
// between would take a whole turn of the pid space.
bool set_nice_everywhere(const Target& target, int nice) {
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(target.pid), nice) != 0) return false;
  Fd tasks(::openat(target.dir.get(), "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!tasks) return true;
  char buffer[linux_fd::kDirBufferSize];
  linux_fd::DirEntries entries(tasks.get(), buffer, sizeof buffer);
  while (const auto* entry = entries.next()) {
    id_t tid = 0;
    const char* name = entry->d_name;
    auto [p, ec] = std::from_chars(name, name + std::strlen(name), tid);
    if (ec != std::errc() || *p != '\0' || tid == static_cast<id_t>(target.pid)) continue;
    (void)::setpriority(PRIO_PROCESS, tid, nice);
  }
  return true;
}

class LinuxProcessControl final : public ProcessControl {
 public:
  bool pause(std::uint32_t pid, FileTime start) override {
    const auto target = open_target(pid, &start);
    if (!target) return false;
    // Stopped already, by a debugger or a person's Ctrl+Z: that one keeps it stopped, and a
    // resume of ours would wrongly let it go.
    if (target->stat.state == 'T' || target->stat.state == 't') return false;
    return send(*target, SIGSTOP);
  }

  bool resume(std::uint32_t pid, FileTime start) override {
    const auto target = open_target(pid, &start);
    return target && send(*target, SIGCONT);
  }

  std::optional<std::int64_t> slow(std::uint32_t pid, FileTime start) override {
    const auto target = open_target(pid, &start);
    if (!target) return std::nullopt;
    errno = 0;
    const int previous = ::getpriority(PRIO_PROCESS, static_cast<id_t>(target->pid));
    if (previous == -1 && errno != 0) return std::nullopt;
    if (!can_set_back(*target, previous)) return std::nullopt;
    // The main thread goes first, so when it fails nothing has been changed yet.
    if (!set_nice_everywhere(*target, kSlowestNice)) return std::nullopt;
    return previous;
  }

  bool unslow(std::uint32_t pid, FileTime start, std::int64_t previous) override {
    const auto target = open_target(pid, &start);
    if (!target) return false;
    // A nice the person set since is theirs to keep.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(target->pid));
    if (now == -1 && errno != 0) return false;
    if (now != kSlowestNice) return true;
    const int nice = previous >= kFastestNice && previous <= kSlowestNice ? static_cast<int>(previous) : 0;
    return set_nice_everywhere(*target, nice);
  }

  std::optional<std::string> image_path(std::uint32_t pid) override {
    const auto target = open_target(pid, nullptr);
    if (!target) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::readlinkat(target->dir.get(), "exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    std::string_view path(buffer, static_cast<std::size_t>(n));
    // A program replaced or removed since it started (a package update) is still the one
    // named; the snapshot drops the kernel's mark too.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    if (path.empty()) return std::nullopt;
    return std::string(path);
  }
};

}  // namespace

ProcessControl& native_process_control() {
  static LinuxProcessControl control;
  return control;
}

}  // namespace lw::os
