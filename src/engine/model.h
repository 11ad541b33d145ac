// The snapshot the UI thread renders. The engine builds a fresh one after every loop pass
// that changed something; the UI never looks at engine state directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lw {

struct MenuModel {
  std::string headline_title;
  std::string headline_detail;
  std::string mode_description;
  std::optional<std::string> warning;
  // "80% · about 6 h with the lid closed"; absent without a battery reading.
  std::optional<std::string> battery_line;
  bool awake = false;
  bool snoozed = false;
  // 1 while keeping awake; 2 when something blocks it or setup failed; otherwise 0.
  int icon_state = 0;
  std::uint64_t wake_count = 0;
  // The last closed-lid sessions, newest first, at most 5.
  std::vector<std::string> recent_sessions;
};

}  // namespace lw
