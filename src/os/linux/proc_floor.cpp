#include "os/linux/proc_floor.h"

#include <cstdlib>
#include <memory>

#include "os/linux/fd.h"

namespace lw::os::linux_proc {

std::size_t read_every_stat_once() {
  linux_fd::Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return 0;
  auto buffer = std::make_unique<char[]>(linux_fd::kDirBufferSize);
  linux_fd::DirEntries entries(proc.get(), buffer.get(), linux_fd::kDirBufferSize);
  std::size_t count = 0;
  while (const auto* entry = entries.next()) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    char path[32];
    std::size_t n = 0;
    for (const char* c = entry->d_name; *c != '\0' && n < 10; ++c) path[n++] = *c;
    for (const char* c = "/stat"; *c != '\0'; ++c) path[n++] = *c;
    path[n] = '\0';
    char text[2048];
    if (linux_fd::read_at(proc.get(), path, text, sizeof text) > 0) ++count;
  }
  return count;
}

std::vector<clockid_t> process_clocks() {
  std::vector<clockid_t> clocks;
  linux_fd::Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return clocks;
  auto buffer = std::make_unique<char[]>(linux_fd::kDirBufferSize);
  linux_fd::DirEntries entries(proc.get(), buffer.get(), linux_fd::kDirBufferSize);
  while (const auto* entry = entries.next()) {
    const int pid = std::atoi(entry->d_name);
    clockid_t clock{};
    if (pid > 4 && ::clock_getcpuclockid(pid, &clock) == 0) clocks.push_back(clock);
  }
  return clocks;
}

std::uint64_t read_clocks(const std::vector<clockid_t>& clocks) {
  std::uint64_t sum = 0;
  for (const clockid_t clock : clocks) {
    struct timespec cpu {};
    if (::clock_gettime(clock, &cpu) == 0) sum += static_cast<std::uint64_t>(cpu.tv_nsec);
  }
  return sum;
}

}  // namespace lw::os::linux_proc
