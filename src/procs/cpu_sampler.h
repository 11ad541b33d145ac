// CPU percent per process from two consecutive snapshots.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "procs/process_tree.h"

namespace lw {

// Percent of one logical processor (a process keeping two busy shows about 200).
using CpuFigures = std::unordered_map<std::uint32_t, double>;

class CpuSampler {
 public:
  // Figures for the processes seen in the previous sample with the same start and a CPU
  // time that did not go back, when more than 0.2 s passed; this snapshot becomes the next
  // base either way.
  CpuFigures sample(const Snapshot& snapshot, double monotonic_seconds);

 private:
  struct Seen {
    os::FileTime start;
    std::uint64_t cpu_time_ns;
  };
  std::optional<double> previous_time_;
  std::unordered_map<std::uint32_t, Seen> previous_;
};

}  // namespace lw
