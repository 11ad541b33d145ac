#include "procs/cpu_sampler.h"

namespace lw {

CpuFigures CpuSampler::sample(const Snapshot& snapshot, double monotonic_seconds) {
  const double elapsed = previous_time_ ? monotonic_seconds - *previous_time_ : 0.0;
  previous_time_ = monotonic_seconds;
  CpuFigures figures;
  std::unordered_map<std::uint32_t, Seen> next;
  next.reserve(snapshot.size());
  figures.reserve(snapshot.size());
  for (const auto& p : snapshot) {
    if (elapsed > 0.2) {
      auto it = previous_.find(p.pid);
      if (it != previous_.end() && it->second.start == p.start && p.cpu_time_ns >= it->second.cpu_time_ns) {
        figures[p.pid] = static_cast<double>(p.cpu_time_ns - it->second.cpu_time_ns) / 1e9 / elapsed * 100.0;
      }
    }
    next[p.pid] = Seen{p.start, p.cpu_time_ns};
  }
  previous_ = std::move(next);
  return figures;
}

}  // namespace lw
