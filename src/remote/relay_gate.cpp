#include "remote/relay_gate.h"

#include <algorithm>
#include <limits>

namespace lw::remote {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Sums that would pass the 64-bit range stay at its end: such times lie far in the future.
std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

}  // namespace

CommandGate::CommandGate(std::vector<SeenEntry> seen) {
  for (SeenEntry& entry : seen) {
    if (seen_ids_.insert(entry.id).second) seen_.push_back(std::move(entry));
  }
}

std::optional<std::string> CommandGate::admit(const std::string& id, std::optional<std::uint64_t> t, bool wake,
                                              std::int64_t now) {
  const std::uint64_t today = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  if (!t) return kNoTimestamp;
  if (plus(*t, wake ? kMaxWakeAge : kMaxCommandAge) < today) return kTooOld;
  if (id.empty() || id.size() > kMaxIdBytes) return kBadId;
  if (*t > plus(today, kMaxAhead)) return kFromTheFuture;
  forget_expired(today);
  if (seen_ids_.contains(id)) return kAlreadyHandled;
  // Not assumed in order: the wall clock may have been set back.
  std::erase_if(recent_, [&](std::int64_t when) { return when < now - kRateWindow; });
  if (recent_.size() >= kRateLimit) return kTooMany;
  seen_.push_back({id, *t});
  seen_ids_.insert(id);
  recent_.push_back(now);
  return std::nullopt;
}

void CommandGate::forget_expired(std::uint64_t now) {
  const auto expired = [&](const SeenEntry& entry) { return plus(entry.t, kSeenWindow) < now; };
  if (std::none_of(seen_.begin(), seen_.end(), expired)) return;
  for (const SeenEntry& entry : seen_) {
    if (expired(entry)) seen_ids_.erase(entry.id);
  }
  seen_.erase(std::remove_if(seen_.begin(), seen_.end(), expired), seen_.end());
}

}  // namespace lw::remote
