// A wall clock set back or ahead while the program runs (by the person, a time service,
// a dual-boot's other system). Spans the engine keeps as wall-clock times (an agent's
// last activity and with it the quiet time, what is left of a hold, the warm timer, the
// closed-lid session) must neither stretch nor shrink with it: the monotonic clock tells
// how much time really passed, and the stored times move by the difference.
#pragma once

#include <cstdint>
#include <optional>

namespace lw {

struct EngineState;

// The two clocks as read at one moment.
struct ClockReading {
  std::int64_t unix_seconds = 0;
  std::int64_t monotonic_ms = 0;
};

// How many seconds the wall clock was set by since `last` (negative: back), or 0 when it
// only ran as the monotonic clock did (within the seconds the two readings can disagree
// by). `last` becomes `now`.
std::int64_t wall_clock_jump(std::optional<ClockReading>& last, ClockReading now);

// Moves every wall-clock time the engine keeps for a span by `seconds`. True when a hold
// moved, so that runtime.json is saved again.
bool shift_wall_times(EngineState& state, std::int64_t seconds);

}  // namespace lw
