#include "engine/battery.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/formats.h"
#include "common/json_file.h"
#include "settings/files.h"

namespace lw {

namespace {

constexpr std::uint8_t kNoSystemBattery = 128;
constexpr std::uint8_t kFlagUnknown = 255;
constexpr std::int32_t kUnknownRate = std::numeric_limits<std::int32_t>::min();
constexpr double kMaxLearnedWatts = 200;
constexpr double kAverageNew = 0.15;
constexpr double kAverageOld = 0.85;
constexpr double kDefaultClosedWatts = 3.0;
constexpr double kDefaultCapacityWh = 55;

std::optional<double> learned_value(const OrderedJson& value) {
  if (!value.is_number()) return std::nullopt;
  const double v = value.get<double>();
  if (!std::isfinite(v) || v <= 0 || v >= kMaxLearnedWatts) return std::nullopt;
  return v;
}

OrderedJson learned_json(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

// 255 is "unknown", not "no battery", although it has the 128 bit set.
bool no_system_battery(const os::PowerStatus& status) {
  return status.battery_flag != kFlagUnknown && (status.battery_flag & kNoSystemBattery) != 0;
}

}  // namespace

std::optional<BatteryReading> battery_from(const std::optional<os::PowerStatus>& status,
                                           const std::optional<os::BatteryState>& state) {
  if (!status || no_system_battery(*status)) return std::nullopt;
  if (state && !state->present) return std::nullopt;
  BatteryReading reading;
  if (status->battery_life_percent <= 100) {
    reading.percent = status->battery_life_percent;
  } else {
    if (!state || state->max_capacity_mwh == 0) return std::nullopt;
    const double percent =
        std::round(static_cast<double>(state->remaining_mwh) / static_cast<double>(state->max_capacity_mwh) * 100.0);
    reading.percent = static_cast<std::uint32_t>(std::clamp(percent, 0.0, 100.0));
  }
  if (state) {
    reading.capacity_known = state->max_capacity_mwh >= 1 && state->max_capacity_mwh <= 4294967294u;
    reading.capacity_wh = reading.capacity_known ? state->max_capacity_mwh / 1000.0 : 0.0;
    reading.charging = state->charging;
    // The lowest rate is the system's "unknown": no draw rather than two megawatts.
    if (state->rate_mw < 0 && state->rate_mw != kUnknownRate && !state->charging) {
      reading.watts = -static_cast<double>(state->rate_mw) / 1000.0;
    }
  }
  reading.plugged_in = status->ac_line_status == 1;
  return reading;
}

std::optional<BatteryReading> read_battery(os::Power& power) {
  const auto status = power.power_status();
  // Without a system battery the second query is never needed: skip it on every tick.
  if (!status || no_system_battery(*status)) return std::nullopt;
  return battery_from(status, power.battery_state());
}

LearnedDraw parse_learned(std::string_view text) {
  const auto json = parse_json(text);
  if (!json || !json->is_array() || json->size() != 2) return {};
  for (const auto& element : *json) {
    if (!element.is_null() && !element.is_number()) return {};
  }
  return LearnedDraw{learned_value((*json)[0]), learned_value((*json)[1])};
}

std::string learned_text(const LearnedDraw& draw) {
  OrderedJson array = OrderedJson::array();
  array.push_back(learned_json(draw.open_watts));
  array.push_back(learned_json(draw.closed_watts));
  return to_file_text(array);
}

LearnedDraw load_learned(const std::filesystem::path& data_dir) {
  const auto text = read_data_file(data_dir / kLearnedFile);
  return text ? parse_learned(*text) : LearnedDraw{};
}

std::optional<std::string> save_learned(const std::filesystem::path& data_dir, const LearnedDraw& draw) {
  return write_atomic(data_dir / kLearnedFile, learned_text(draw));
}

LearnOutcome learn(LearnedDraw& draw, const std::optional<BatteryReading>& reading, bool lid_closed,
                   bool keeping_awake) {
  if (!reading) return LearnOutcome::kNothing;
  if (reading->discharging() && std::isfinite(reading->watts) && reading->watts <= kMaxLearnedWatts &&
      (!lid_closed || keeping_awake)) {
    std::optional<double>& slot = lid_closed && keeping_awake ? draw.closed_watts : draw.open_watts;
    slot = slot ? reading->watts * kAverageNew + *slot * kAverageOld : reading->watts;
    return LearnOutcome::kSampled;
  }
  return reading->charging ? LearnOutcome::kCharging : LearnOutcome::kNothing;
}

double closed_lid_watts(const LearnedDraw& draw, const std::optional<BatteryReading>& reading, bool lid_closed,
                        bool keeping_awake) {
  if (draw.closed_watts) return *draw.closed_watts;
  if (lid_closed && keeping_awake && reading && reading->discharging()) return reading->watts;
  return kDefaultClosedWatts;
}

std::optional<double> closed_lid_hours(const std::optional<BatteryReading>& reading, std::uint32_t battery_floor,
                                       double watts) {
  if (!reading || !std::isfinite(watts) || watts < 0.1) return std::nullopt;
  const double usable = reading->percent > battery_floor ? static_cast<double>(reading->percent - battery_floor) : 0.0;
  const double capacity = reading->capacity_known && reading->capacity_wh > 5 && reading->capacity_wh < 200
                              ? reading->capacity_wh
                              : kDefaultCapacityWh;
  return usable / 100.0 * capacity / watts;
}

std::string hours_text(double hours) {
  if (!std::isfinite(hours) || hours < 0) return "–";
  if (hours >= 99) return "99+ h";
  return duration_text(hours * 60.0);
}

std::optional<std::string> battery_line(const std::optional<BatteryReading>& reading, bool has_lid,
                                        std::optional<double> closed_hours) {
  if (!reading) return std::nullopt;
  if (has_lid && closed_hours) {
    const double rounded = std::round(*closed_hours * 12.0) / 12.0;
    if (rounded > 0) return fmt::format("{}% · about {} with the lid closed", reading->percent, hours_text(rounded));
  }
  if (reading->charging) return fmt::format("{}% · charging", reading->percent);
  return fmt::format("{}%", reading->percent);
}

int heat_reading(const std::optional<std::vector<os::ProcessorFrequency>>& processors, bool best_efficiency_overlay) {
  if (!processors) return 0;
  double largest = -1;
  for (const auto& p : *processors) {
    if (p.max_mhz == 0 || p.limit_mhz == 0) continue;
    largest = std::max(largest, static_cast<double>(p.limit_mhz) / static_cast<double>(p.max_mhz));
  }
  if (largest < 0) return 0;
  const int level = largest < 0.4 ? 3 : largest < 0.7 ? 2 : 1;
  if (best_efficiency_overlay && level == 2) return 1;
  return level;
}

int heat_level(std::vector<int>& readings, int reading) {
  readings.push_back(reading);
  if (readings.size() > 5) readings.erase(readings.begin(), readings.end() - 5);
  return *std::min_element(readings.begin(), readings.end());
}

}  // namespace lw
