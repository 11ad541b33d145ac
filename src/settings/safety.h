// The three safety settings (heat guard, battery floor, only on power) can be loosened
// only from the menu. safety.json remembers the values last set from inside the app; a
// hand edit of config.json that loosens one is turned back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.h"

namespace lw {

inline constexpr const char* kSafetyFile = "safety.json";

struct Safety {
  bool heat_guard = true;
  std::uint32_t battery_floor = 15;
  bool only_on_power = false;
  bool operator==(const Safety&) const = default;
};

Safety safety_of(const Config& config);

// Strict: all three members with their types, no member twice, nothing after the end.
// The array form [heat_guard, battery_floor, only_on_power] is read too.
std::optional<Safety> read_safety(std::string_view text);
std::string safety_text(const Safety& safety);

// Writes safety.json from the live settings; errors are ignored.
std::optional<std::string> write_safety(const std::filesystem::path& dir, const Config& config);

struct SafetyOutcome {
  // The settings were turned back: config.json must be written and the toast queued.
  bool tightened = false;
  std::string toast_title;
  std::string toast_body;
};

// Compares safety.json with `config`, turning loosened values back. Writes safety.json
// itself when it is missing or `config` is stricter; the caller writes config.json and
// queues the toast when the outcome says so.
SafetyOutcome check_safety(const std::filesystem::path& dir, Config& config);

}  // namespace lw
