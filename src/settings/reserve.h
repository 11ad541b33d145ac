// A reserve of disk space in the data directory, for a full disk. What matters is still
// written then: the reply to a command (without it a command that took effect reads as
// unanswered, and a retry would do it twice), the heartbeat (without it the watchdog takes
// the app for dead) and the record of what to put back. A write of those that fails gives
// up one slice of the reserve and is tried once more; the reserve is made whole again
// once the disk has room. Engine thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lw {

inline constexpr const char* kReserveFile = "reserve";
inline constexpr std::uint64_t kReserveBytes = 256 * 1024;
inline constexpr std::uint64_t kReserveSlice = 64 * 1024;
// Below this much free space a slice is given up at once, so that the companion tool has
// room for its request and the app for its reply before either fails.
inline constexpr std::uint64_t kReserveLowWater = 16 * 1024;
// The reserve is made whole again only while this much stays free besides it.
inline constexpr std::uint64_t kReserveHighWater = 128 * 1024;

// What the menu and the status say while part of the reserve is given up.
inline constexpr const char* kReserveInUse =
    "The disk is full: Lidwarden is using the space it keeps in reserve to answer commands and keep its records. "
    "Free some space.";

class DiskReserve {
 public:
  // An empty folder: no reserve, nothing to give up.
  DiskReserve() = default;
  explicit DiskReserve(std::filesystem::path dir);

  // Makes the file whole where it is missing or short (at start, and now and then while
  // part of it is given up); stops at the first write the disk refuses. A link or anything
  // but a plain file in its place is left alone and counts as no reserve. True when whole.
  bool refill();
  // One slice less, for a write that matters; false when there was none to give.
  bool give_up_slice();
  // At every tick: gives up a slice while the disk has less than kReserveLowWater free,
  // and makes the reserve whole again once it has room to spare.
  void look();

  // Runs `write`; when it fails and a slice can be given up, runs it once more.
  template <typename Write>
  std::optional<std::string> write_or_make_room(Write&& write) {
    auto error = write();
    if (error && give_up_slice()) error = write();
    return error;
  }

  // Since a slice was given up, and until the reserve is whole again.
  bool in_use() const { return in_use_; }

 private:
  std::uint64_t size() const;

  std::filesystem::path dir_;
  std::filesystem::path file_;
  bool in_use_ = false;
};

}  // namespace lw
