// The checks every sealed command passes before it is run: its age, its id, replays
// and the rate limit. One gate serves all phones of a listening thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "remote/relay_files.h"

namespace lw::remote {

inline constexpr std::uint64_t kMaxCommandAge = 300;
inline constexpr std::uint64_t kMaxWakeAge = 3 * 3600;
inline constexpr std::uint64_t kMaxAhead = 60;
// An id is remembered as long as its command could still be accepted.
inline constexpr std::uint64_t kSeenWindow = kMaxWakeAge + kMaxAhead;
inline constexpr std::int64_t kRateWindow = 60;
inline constexpr std::size_t kRateLimit = 30;

inline constexpr char kNoTimestamp[] = "no timestamp";
inline constexpr char kTooOld[] = "too old";
inline constexpr char kBadId[] = "bad id";
inline constexpr char kFromTheFuture[] = "from the future (check the phone's clock)";
inline constexpr char kAlreadyHandled[] = "already handled";
inline constexpr char kTooMany[] = "too many commands, wait a minute";

class CommandGate {
 public:
  explicit CommandGate(std::vector<SeenEntry> seen = {});

  // The refusal for a command with id `id` sent at `t` (nothing when t was missing or not
  // a non-negative integer), or nothing once it is admitted: then its id is remembered
  // and `now` counts against the rate limit.
  std::optional<std::string> admit(const std::string& id, std::optional<std::uint64_t> t, bool wake,
                                   std::int64_t now);

  // In arrival order, for remote-seen.
  const std::vector<SeenEntry>& seen() const { return seen_; }

 private:
  void forget_expired(std::uint64_t now);

  std::vector<SeenEntry> seen_;
  std::unordered_set<std::string> seen_ids_;
  std::vector<std::int64_t> recent_;  // times of admitted commands
};

}  // namespace lw::remote
