// The battery and processor figures as one line of text, so a test compares all of them
// at once and a failure shows every field.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os/power.h"

namespace lw::test {

inline std::string power_text(const std::optional<os::PowerStatus>& s) {
  if (!s) return "failed";
  return "ac " + std::to_string(s->ac_line_status) + ", flag " + std::to_string(s->battery_flag) + ", " +
         std::to_string(s->battery_life_percent) + "%";
}

inline std::string power_text(const std::optional<os::BatteryState>& s) {
  if (!s) return "failed";
  if (!s->present) {
    return "no battery" + std::string(s->charging || s->max_capacity_mwh != 0 || s->remaining_mwh != 0 || s->rate_mw != 0
                                          ? " (with figures)"
                                          : "");
  }
  return std::string(s->charging ? "charging" : "not charging") + ", " + std::to_string(s->remaining_mwh) + "/" +
         std::to_string(s->max_capacity_mwh) + " mWh, " + std::to_string(s->rate_mw) + " mW";
}

inline std::string power_text(const std::optional<std::vector<os::ProcessorFrequency>>& list) {
  if (!list) return "failed";
  std::string text;
  for (const auto& p : *list) {
    if (!text.empty()) text += " ";
    text += std::to_string(p.max_mhz) + "/" + std::to_string(p.limit_mhz);
  }
  return "[" + text + "]";
}

}  // namespace lw::test
