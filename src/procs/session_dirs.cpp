#include "procs/session_dirs.h"

namespace lw {

std::optional<os::FileTime> WalkingSessionDirs::newest(const std::filesystem::path& dir, std::int64_t) {
  return os::newest_write_time_under(dir, kSessionWalkDepth, kSessionWalkBudget);
}

std::optional<os::FileTime> WatchedSessionDirs::newest(const std::filesystem::path& dir,
                                                       std::int64_t monotonic_ms) {
  auto [it, inserted] = entries_.try_emplace(dir);
  Entry& entry = it->second;
  if (inserted) entry.watch = os::watch_tree(dir, kSessionWalkDepth);
  // The watch is asked every time so its queue never piles up.
  const bool changed = !entry.watch || entry.watch->changed();
  if (inserted || changed || monotonic_ms - entry.walked_at_ms >= kSafetyWalkMs) {
    entry.newest = os::newest_write_time_under(dir, kSessionWalkDepth, kSessionWalkBudget);
    entry.walked_at_ms = monotonic_ms;
  }
  return entry.newest;
}

}  // namespace lw
