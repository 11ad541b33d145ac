// The newest modification time under an agent's session folder. Agents write there while
// they work, so a newer time is evidence of work.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "os/os.h"

namespace lw {

inline constexpr int kSessionWalkDepth = 5;
inline constexpr std::size_t kSessionWalkBudget = 20'000;

class SessionDirs {
 public:
  virtual ~SessionDirs() = default;
  // The newest last-write time below `dir`, nothing when it holds no entry.
  virtual std::optional<os::FileTime> newest(const std::filesystem::path& dir, std::int64_t monotonic_ms) = 0;
};

// Walks every time: the reference behaviour.
class WalkingSessionDirs : public SessionDirs {
 public:
  std::optional<os::FileTime> newest(const std::filesystem::path& dir, std::int64_t monotonic_ms) override;
};

// Walks again only when the system reports a change below the folder, and at least once
// a minute in case a notification was missed. Walking 20,000 entries every two seconds
// would cost more than everything else the app does.
class WatchedSessionDirs : public SessionDirs {
 public:
  std::optional<os::FileTime> newest(const std::filesystem::path& dir, std::int64_t monotonic_ms) override;

  static constexpr std::int64_t kSafetyWalkMs = 60'000;

 private:
  struct Entry {
    std::unique_ptr<os::TreeWatch> watch;
    std::optional<os::FileTime> newest;
    std::int64_t walked_at_ms = 0;
  };
  std::map<std::filesystem::path, Entry> entries_;
};

}  // namespace lw
