// The least work any process list from /proc can do, for the benchmarks to measure the
// snapshot against: list /proc and read every process's stat file once.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lw::os::linux_proc {

// Returns how many stat files were read.
std::size_t read_every_stat_once();

// The CPU clock of every process listed now, and one read of each (the nanoseconds summed).
std::vector<clockid_t> process_clocks();
std::uint64_t read_clocks(const std::vector<clockid_t>& clocks);

}  // namespace lw::os::linux_proc
