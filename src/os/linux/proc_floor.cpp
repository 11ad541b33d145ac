#include "os/linux/proc_floor.h"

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

}  // namespace lw::os::linux_proc
