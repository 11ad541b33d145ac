// The least any program can do for the watch the app keeps on an idle machine: every two
// seconds one CPU-clock read per process, and once a minute a stat of every entry of the
// session tree (depth 5, dot entries skipped, links not entered). No listing, parsing,
// bookkeeping or anything else. bench/footprint_floor.sh runs it beside the app so the
// app's share of a core can be read against what the machine asks for the same reads.
// With --heartbeat it also writes the one file the app must write every tick, its
// heartbeat, the same way (a temporary file in DIR renamed over DIR/alive).
//
//   lidwarden_floor [--heartbeat DIR] <session tree>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

void walk(int dir, int level) {
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && level < 5) {
      const int child = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (child >= 0) walk(child, level + 1);
    }
  }
  ::closedir(listing);
}

}  // namespace

void heartbeat(const std::string& temp, const std::string& alive) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%lld %d 0", static_cast<long long>(std::time(nullptr)), ::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (n > 0) (void)!::write(fd, text, static_cast<std::size_t>(n));
  ::close(fd);
  ::rename(temp.c_str(), alive.c_str());
}

// One tick's reads, a function of its own (and a plain name) so bench/tick_instructions.sh
// can count them.
extern "C" [[gnu::noinline]] void floor_tick(unsigned tick, const std::vector<clockid_t>* clocks,
                                             const std::string* temp, const std::string* alive,
                                             const char* tree_path) {
  for (const clockid_t clock : *clocks) {
    struct timespec cpu {};
    ::clock_gettime(clock, &cpu);
  }
  if (!alive->empty()) heartbeat(*temp, *alive);
  if (tick % 30 == 0) {
    const int tree = ::open(tree_path, O_RDONLY | O_DIRECTORY);
    if (tree >= 0) walk(tree, 1);
  }
}

int main(int argc, char** argv) {
  std::string alive, temp;
  if (argc == 4 && std::strcmp(argv[1], "--heartbeat") == 0) {
    alive = std::string(argv[2]) + "/alive";
    temp = alive + ".tmp" + std::to_string(::getpid());
    argv += 2;
    argc -= 2;
  }
  if (argc != 2) return 2;
  // The process table is taken once: a new process is rare on an idle machine.
  std::vector<clockid_t> clocks;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 1;
  while (const dirent* entry = ::readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    clockid_t clock {};
    if (pid > 4 && ::clock_getcpuclockid(pid, &clock) == 0) clocks.push_back(clock);
  }
  ::closedir(proc);
  for (unsigned tick = 0;; ++tick) {
    floor_tick(tick, &clocks, &temp, &alive, argv[1]);
    ::sleep(2);
  }
}
