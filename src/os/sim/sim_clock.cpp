#include <algorithm>
#include <chrono>
#include <cmath>

#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

namespace lw::os {
namespace {

// About 31,700 years either way: far beyond any test, and small enough that the
// milliseconds fit in 64 bits whatever a hand-edited file says.
constexpr double kLimitSeconds = 1e12;

std::int64_t seconds_to_ms(double seconds) {
  return std::llround(std::clamp(seconds, -kLimitSeconds, kLimitSeconds) * 1000.0);
}

std::int64_t real_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t real_steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

struct ClockSettings {
  std::optional<std::int64_t> fixed_ms;
  std::int64_t offset_ms = 0;
  // The wall clock alone, as when a person or a time service sets it.
  std::int64_t wall_offset_ms = 0;
};

ClockSettings clock_settings(const OrderedJson& doc) {
  ClockSettings s;
  const OrderedJson* clock = get_member(doc, "clock");
  if (clock == nullptr) return s;
  if (auto fixed = get_number(*clock, "fixed_unix")) s.fixed_ms = seconds_to_ms(*fixed);
  s.offset_ms = seconds_to_ms(get_number(*clock, "offset_seconds").value_or(0.0));
  s.wall_offset_ms = seconds_to_ms(get_number(*clock, "wall_offset_seconds").value_or(0.0));
  return s;
}

ClockSettings read_settings(SimMachine& machine) {
  ClockSettings s;
  machine.read([&s](const OrderedJson& doc) { s = clock_settings(doc); });
  return s;
}

}  // namespace

std::int64_t sim_unix_ms(const OrderedJson& doc) {
  const ClockSettings s = clock_settings(doc);
  return s.fixed_ms.value_or(real_unix_ms()) + s.offset_ms + s.wall_offset_ms;
}

std::int64_t SimClock::unix_seconds() {
  const ClockSettings s = read_settings(machine_);
  return floor_div(s.fixed_ms.value_or(real_unix_ms()) + s.offset_ms + s.wall_offset_ms, 1000);
}

// The offset moves this clock too, so a jump forward looks to the program exactly like
// time spent asleep. A fixed clock stands still here as well.
std::int64_t SimClock::monotonic_ms() {
  const ClockSettings s = read_settings(machine_);
  return s.fixed_ms.value_or(real_steady_ms()) + s.offset_ms;
}

}  // namespace lw::os
