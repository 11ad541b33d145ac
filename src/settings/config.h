// The user's choices: the Config record and its config.json form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_file.h"

namespace lw {

inline constexpr std::uint32_t kMaxBatteryFloor = 80;

enum class Mode { kOff, kAuto, kOn };
enum class Preset { kLongest, kBalanced, kSpeed };
enum class AppRule { kLeave, kSlow, kPause };

// Trim, lower-case, spaces and hyphens to "_", then the accepted words; so "When Busy"
// and " AUTO " are auto, "always-on" is on.
std::optional<Mode> parse_mode(std::string_view text);
std::optional<Preset> parse_preset(std::string_view text);
// Trim and lower-case only.
std::optional<AppRule> parse_app_rule(std::string_view text);

// config.json spellings: "off" "auto" "on"; "longest" "balanced" "speed"; "leave" "slow" "pause".
const char* file_word(Mode mode);
const char* file_word(Preset preset);
const char* file_word(AppRule rule);
// Names in commands and replies: off auto always; max_battery balanced full_speed.
const char* command_name(Mode mode);
const char* command_name(Preset preset);

struct WatchedApp {
  std::string id;    // normalised app name
  std::string name;  // display name
  bool operator==(const WatchedApp&) const = default;
};

struct CustomAgent {
  std::string name;
  std::vector<std::string> executables;  // normalised app names
  std::optional<double> idle_cpu;        // CPU percent below which it counts as idle
  bool operator==(const CustomAgent&) const = default;
};

struct Config {
  Mode mode = Mode::kAuto;
  Preset preset = Preset::kBalanced;
  bool low_power_while_closed = true;
  bool sleep_when_done = true;
  std::uint32_t quiet_minutes = 5;
  std::uint32_t battery_floor = 15;
  bool heat_guard = true;
  bool only_on_power = false;
  bool count_claude_app = true;
  std::vector<WatchedApp> watched_apps;
  std::map<std::string, AppRule> app_rules;  // ordered by app name, byte order
  std::vector<CustomAgent> custom_agents;
  bool notify_done = true;
  std::string ntfy_topic;  // empty: phone alerts off
  std::vector<std::string> track_only;
  bool open_at_login = false;
  std::optional<std::uint64_t> always_until;
  std::optional<Mode> mode_before_always;
  std::uint32_t check_in_minutes = 0;
  std::optional<std::uint64_t> wake_at;
  std::uint32_t wake_for_minutes = 30;

  bool operator==(const Config&) const = default;
};

// Turns any JSON text into a Config, member by member; nothing ("unreadable") only when
// the text is not JSON or its top level is not an object.
std::optional<Config> read_config(std::string_view text);
Config config_from_json(const OrderedJson& object);

// All 21 members in their fixed order, in the stored-file form.
OrderedJson config_to_json(const Config& config);
std::string config_text(const Config& config);

}  // namespace lw
