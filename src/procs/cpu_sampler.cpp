#include "procs/cpu_sampler.h"

#include <algorithm>
#include <stdexcept>

namespace lw {

const double* CpuFigures::find(std::uint32_t pid) const {
  auto it = std::lower_bound(figures_.begin(), figures_.end(), pid,
                             [](const Figure& f, std::uint32_t p) { return f.pid < p; });
  return it != figures_.end() && it->pid == pid ? &it->percent : nullptr;
}

double CpuFigures::at(std::uint32_t pid) const {
  if (const double* percent = find(pid)) return *percent;
  throw std::out_of_range("no CPU figure for this pid");
}

bool CpuSampler::sample_in_pid_order(const Snapshot& snapshot, double elapsed) {
  const std::size_t count = snapshot.size();
  // Exactly this many, not the doubling push_back would leave.
  if (current_.capacity() < count) current_.reserve(count);
  current_.resize(count);
  figures_.figures_.clear();
  figures_.by_index_.resize(count);
  const bool figures = elapsed > 0.2;
  auto base = previous_.begin();
  const auto base_end = previous_.end();
  std::uint32_t last_pid = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& p = snapshot[i];
    if (i > 0 && p.pid <= last_pid) return false;
    last_pid = p.pid;
    current_[i] = Seen{p.pid, static_cast<std::uint32_t>(i), p.start, p.cpu_time_ns};
    double percent = std::numeric_limits<double>::quiet_NaN();
    if (figures) {
      while (base != base_end && base->pid < p.pid) ++base;
      if (base != base_end && base->pid == p.pid && base->start == p.start && p.cpu_time_ns >= base->cpu_time_ns) {
        // The same steps as below, so both give the very same figure.
        percent = static_cast<double>(p.cpu_time_ns - base->cpu_time_ns) / 1e9 / elapsed * 100.0;
        figures_.figures_.push_back({p.pid, percent});
      }
    }
    figures_.by_index_[i] = percent;
  }
  std::swap(previous_, current_);
  return true;
}

const CpuFigures& CpuSampler::sample(const Snapshot& snapshot, double monotonic_seconds) {
  const double elapsed = previous_time_ ? monotonic_seconds - *previous_time_ : 0.0;
  previous_time_ = monotonic_seconds;
  // One pass when each pid comes once and in order, as on Linux; otherwise sorted first.
  if (sample_in_pid_order(snapshot, elapsed)) return figures_;

  current_.clear();
  // Room for exactly this many, not the doubling push_back would leave.
  current_.reserve(snapshot.size());
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    const auto& p = snapshot[i];
    current_.push_back(Seen{p.pid, static_cast<std::uint32_t>(i), p.start, p.cpu_time_ns});
  }
  // Snapshots usually come in pid order already (Linux lists /proc so).
  const auto by_pid = [](const Seen& a, const Seen& b) { return a.pid < b.pid || (a.pid == b.pid && a.order < b.order); };
  if (!std::is_sorted(current_.begin(), current_.end(), by_pid)) std::sort(current_.begin(), current_.end(), by_pid);

  figures_.figures_.clear();
  figures_.by_index_.assign(snapshot.size(), std::numeric_limits<double>::quiet_NaN());
  auto base = previous_.begin();
  for (auto at = current_.begin(); at != current_.end();) {
    auto group_end = at;
    while (group_end != current_.end() && group_end->pid == at->pid) ++group_end;
    if (elapsed > 0.2) {
      while (base != previous_.end() && base->pid < at->pid) ++base;
      if (base != previous_.end() && base->pid == at->pid) {
        // A pid listed twice: the last of its entries that qualifies gives the figure.
        std::optional<double> percent;
        for (auto p = at; p != group_end; ++p) {
          if (base->start == p->start && p->cpu_time_ns >= base->cpu_time_ns) {
            percent = static_cast<double>(p->cpu_time_ns - base->cpu_time_ns) / 1e9 / elapsed * 100.0;
          }
        }
        if (percent) {
          figures_.figures_.push_back({at->pid, *percent});
          // Every entry of the pid shows the pid's figure.
          for (auto p = at; p != group_end; ++p) figures_.by_index_[p->order] = *percent;
        }
      }
    }
    at = group_end;
  }

  // The next base holds each pid's last entry.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < current_.size(); ++i) {
    if (i + 1 < current_.size() && current_[i + 1].pid == current_[i].pid) continue;
    current_[kept++] = current_[i];
  }
  current_.resize(kept);
  std::swap(previous_, current_);
  return figures_;
}

}  // namespace lw
