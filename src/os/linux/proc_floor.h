// The least work any process list from /proc can do, for the benchmarks to measure the
// snapshot against: list /proc and read every process's stat file once.
#pragma once

#include <cstddef>

namespace lw::os::linux_proc {

// Returns how many stat files were read.
std::size_t read_every_stat_once();

}  // namespace lw::os::linux_proc
