// CPU percent per process from two consecutive snapshots.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "procs/process_tree.h"

namespace lw {

// Percent of one logical processor (a process keeping two busy shows about 200), by pid.
// A flat table sorted by pid: it is refilled every tick without allocating.
class CpuFigures {
 public:
  bool empty() const { return figures_.empty(); }
  std::size_t size() const { return figures_.size(); }
  bool contains(std::uint32_t pid) const { return find(pid) != nullptr; }
  // The figure, or nothing when the process has none this tick.
  const double* find(std::uint32_t pid) const;
  // The figure; throws std::out_of_range when there is none.
  double at(std::uint32_t pid) const;
  // The figure of the snapshot's entry at `index`; NaN when it has none.
  double at_index(std::size_t index) const {
    return index < by_index_.size() ? by_index_[index] : std::numeric_limits<double>::quiet_NaN();
  }

 private:
  friend class CpuSampler;
  struct Figure {
    std::uint32_t pid;
    double percent;
  };
  std::vector<Figure> figures_;
  std::vector<double> by_index_;
};

class CpuSampler {
 public:
  // Figures for the processes seen in the previous sample with the same start and a CPU
  // time that did not go back, when more than 0.2 s passed; this snapshot becomes the next
  // base either way. The figures stay valid until the next call.
  const CpuFigures& sample(const Snapshot& snapshot, double monotonic_seconds);

 private:
  struct Seen {
    std::uint32_t pid;
    std::uint32_t order;  // place in the snapshot, so a pid listed twice keeps its last entry
    os::FileTime start;
    std::uint64_t cpu_time_ns;
  };
  // The sample in one pass, for a snapshot that lists each pid once and in ascending
  // order; false (and nothing decided) for any other.
  bool sample_in_pid_order(const Snapshot& snapshot, double elapsed);
  std::optional<double> previous_time_;
  // Both sorted by pid; the previous sample holds each pid once. Swapped every sample, so
  // their room is reused.
  std::vector<Seen> previous_;
  std::vector<Seen> current_;
  CpuFigures figures_;
};

}  // namespace lw
