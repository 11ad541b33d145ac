#include "engine/clock_jump.h"

#include <limits>

#include "engine/state.h"

namespace lw {
namespace {

// Whole seconds on one clock against milliseconds on the other, read one after the
// other: a gap this small is no setting of the clock.
constexpr std::int64_t kNoise = 3;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

void shift(std::uint64_t& time, std::int64_t seconds) {
  if (time == 0) return;  // "never"
  if (seconds < 0) {
    const auto back = static_cast<std::uint64_t>(-seconds);
    time = time > back ? time - back : 1;
  } else {
    const auto ahead = static_cast<std::uint64_t>(seconds);
    time = time > kMax - ahead ? kMax : time + ahead;
  }
}

void shift(std::optional<std::uint64_t>& time, std::int64_t seconds) {
  if (time) shift(*time, seconds);
}

void shift(std::int64_t& time, std::int64_t seconds) { time += seconds; }

}  // namespace

std::int64_t wall_clock_jump(std::optional<ClockReading>& last, ClockReading now) {
  const std::optional<ClockReading> before = last;
  last = now;
  if (!before) return 0;
  const std::int64_t wall = now.unix_seconds - before->unix_seconds;
  const std::int64_t real = (now.monotonic_ms - before->monotonic_ms) / 1000;
  const std::int64_t jump = wall - real;
  return jump > kNoise || jump < -kNoise ? jump : 0;
}

bool shift_wall_times(EngineState& s, std::int64_t seconds) {
  if (seconds == 0) return false;
  for (auto& [key, time] : s.agent_watch.last_activity) shift(time, seconds);
  for (AgentStatus& agent : s.agent_watch.agents) {
    shift(agent.last_active, seconds);
    shift(agent.event_at, seconds);
  }
  s.event_reader.clock_moved(seconds);
  if (s.last_busy_agent) shift(s.last_busy_agent->time, seconds);
  if (s.last_seen_agent) shift(s.last_seen_agent->time, seconds);
  for (auto& record : s.busy_records) {
    shift(record.since, seconds);
    shift(record.last_active, seconds);
  }
  if (s.warm_timer_armed) shift(s.warm_since, seconds);
  if (s.session) {
    shift(s.session->started, seconds);
    shift(s.session->sleep_asked_at, seconds);
    shift(s.session->woke_at, seconds);
  }
  if (s.check_in.active) shift(s.check_in.ends, seconds);
  if (s.wake_timer.armed) shift(s.wake_timer.armed_at, seconds);
  if (s.last_tick_unix) shift(*s.last_tick_unix, seconds);
  bool holds_moved = false;
  for (Hold& hold : s.holds) {
    shift(hold.created, seconds);
    if (hold.until) {
      shift(hold.until, seconds);
      holds_moved = true;
    }
  }
  return holds_moved;
}

}  // namespace lw
