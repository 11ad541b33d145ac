// Battery figures: the reading the safety rules use, the power draw learned with the lid
// open and closed, and the estimate people care about: how long the battery lasts with the
// lid closed before the battery floor stops it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/power.h"

namespace lw {

struct BatteryReading {
  bool capacity_known = false;
  double capacity_wh = 0;
  double watts = 0;  // discharge rate; 0 while charging or unknown
  std::uint32_t percent = 0;
  bool plugged_in = false;
  bool charging = false;

  bool discharging() const { return watts > 0.3 && !charging; }
  bool on_charger() const { return plugged_in && !discharging(); }
};

// The reading from the two system queries; nothing when there is no battery or the
// percent cannot be known.
std::optional<BatteryReading> battery_from(const std::optional<os::PowerStatus>& status,
                                           const std::optional<os::BatteryState>& state);
std::optional<BatteryReading> read_battery(os::Power& power);

struct LearnedDraw {
  std::optional<double> open_watts;
  std::optional<double> closed_watts;
  bool operator==(const LearnedDraw&) const = default;
};

inline constexpr const char* kLearnedFile = "learned.json";

// learned.json: a two-element array of numbers or nulls. Anything else gives two absent
// values; a value outside (0, 200) is absent.
LearnedDraw parse_learned(std::string_view text);
std::string learned_text(const LearnedDraw& draw);
LearnedDraw load_learned(const std::filesystem::path& data_dir);
std::optional<std::string> save_learned(const std::filesystem::path& data_dir, const LearnedDraw& draw);

// What one tick's reading teaches.
enum class LearnOutcome { kNothing, kSampled, kCharging };
LearnOutcome learn(LearnedDraw& draw, const std::optional<BatteryReading>& reading, bool lid_closed,
                   bool keeping_awake);

// The draw the closed-lid estimate uses.
double closed_lid_watts(const LearnedDraw& draw, const std::optional<BatteryReading>& reading, bool lid_closed,
                        bool keeping_awake);
// Hours left before the battery floor at `watts`; nothing without a reading or a usable draw.
std::optional<double> closed_lid_hours(const std::optional<BatteryReading>& reading, std::uint32_t battery_floor,
                                       double watts);
// "–", "99+ h" or a duration.
std::string hours_text(double hours);
// The tray menu's battery line.
std::optional<std::string> battery_line(const std::optional<BatteryReading>& reading, bool has_lid,
                                        std::optional<double> closed_hours);

// Heat: 0 no reading, 1 normal, 2 warm, 3 hot, from the processors' limit and maximum
// frequencies. The best-efficiency power mode lowers limits by itself, so there warm
// reads as normal.
int heat_reading(const std::optional<std::vector<os::ProcessorFrequency>>& processors, bool best_efficiency_overlay);
// Keeps the last five readings and returns the smallest of them.
int heat_level(std::vector<int>& readings, int reading);

}  // namespace lw
