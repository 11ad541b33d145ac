// The simulated laptop's sleep and its resume timer, as Windows 8 and later keep them: an
// absolute timer ends a sleep at its due time when the plan lets wake timers wake the
// laptop; a relative one counts only time awake, so it never ends a sleep.
#include <algorithm>
#include <cmath>

#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

namespace lw::os {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kWakeTimersEnable = 1;

OrderedJson& object_member(OrderedJson& parent, const char* key) {
  OrderedJson& m = parent[key];
  if (!m.is_object()) m = OrderedJson::object();
  return m;
}

// The active plan's "wake_timers" value for the power source in force; nothing when the
// plan or the value is not there.
std::optional<std::uint64_t> wake_timers_value(const OrderedJson& doc) {
  const OrderedJson* power = get_member(doc, "power");
  const auto active = power ? get_string(*power, "active_plan") : std::nullopt;
  const OrderedJson* plans = power ? get_member(*power, "plans") : nullptr;
  if (!active || plans == nullptr || !plans->is_array()) return std::nullopt;
  const OrderedJson* battery = get_member(doc, "battery");
  const bool ac = battery != nullptr && get_number(*battery, "ac_line_status") == 1.0;
  for (const auto& plan : *plans) {
    if (get_string(plan, "guid") != active) continue;
    const OrderedJson* settings = get_member(plan, "settings");
    const OrderedJson* entry = settings ? get_member(*settings, "wake_timers") : nullptr;
    const OrderedJson* value = entry ? get_member(*entry, ac ? "ac" : "dc") : nullptr;
    return value ? number_as_u64(*value) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool sim_set_wake_timer(OrderedJson& doc, std::int64_t due) {
  OrderedJson& timer = object_member(doc, "wake_timer");
  const bool armed = get_bool(timer, "supported").value_or(true);
  const std::int64_t now = sim_unix_ms(doc) / 1000;
  const std::int64_t due_unix =
      due < 0 ? now + -due / kTicksPerSecond : (due - static_cast<std::int64_t>(kUnixEpochAsFileTime)) / kTicksPerSecond;
  timer["armed"] = armed;
  timer["due_unix"] = armed ? OrderedJson(due_unix) : OrderedJson(nullptr);
  timer["relative"] = armed && due < 0;
  return armed;
}

void sim_cancel_wake_timer(OrderedJson& doc) {
  OrderedJson& timer = object_member(doc, "wake_timer");
  timer["armed"] = false;
  timer["due_unix"] = nullptr;
  timer["relative"] = false;
}

void sim_sleep(OrderedJson& doc) {
  const OrderedJson* sleep = get_member(doc, "sleep");
  if (sleep == nullptr || !get_bool(*sleep, "sleeps").value_or(false)) return;
  const OrderedJson* timer = get_member(doc, "wake_timer");
  if (timer == nullptr || !get_bool(*timer, "armed").value_or(false)) return;
  if (get_bool(*timer, "relative").value_or(false)) return;
  // A plan without the setting (an older machine file) lets the timer wake the laptop.
  if (wake_timers_value(doc).value_or(kWakeTimersEnable) != kWakeTimersEnable) return;
  const OrderedJson* due = get_member(*timer, "due_unix");
  const auto due_unix = due ? number_as_i64(*due) : std::nullopt;
  if (!due_unix) return;
  // Asleep until the due time: both clocks jump there, as after a real sleep.
  const double ahead = static_cast<double>(std::max<std::int64_t>(0, *due_unix * 1000 - sim_unix_ms(doc))) / 1000.0;
  OrderedJson& clock = object_member(doc, "clock");
  const double offset = get_number(clock, "offset_seconds").value_or(0.0) + ahead;
  clock["offset_seconds"] = std::trunc(offset) == offset && std::fabs(offset) < 9e15
                                ? OrderedJson(static_cast<std::int64_t>(offset))
                                : OrderedJson(offset);
  // It fired: Windows lists it no longer.
  sim_cancel_wake_timer(doc);
}

}  // namespace lw::os
