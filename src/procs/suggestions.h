// Busy apps offered in the menu for watching.
#pragma once

#include <string>
#include <vector>

#include "procs/agents.h"

namespace lw {

struct WatchSuggestion {
  std::string id;
  std::string name;
  bool operator==(const WatchSuggestion&) const = default;
};

inline constexpr std::size_t kMaxSuggestions = 8;

// Drops suggestions whose app no longer runs in our session, then adds busy apps (at
// least 1 % CPU, not a built-in agent, not a protected name, not suggested yet) while
// fewer than eight are offered. A suggestion stays while its app runs, busy or not.
void refresh_suggestions(std::vector<WatchSuggestion>& suggestions, const Snapshot& snapshot,
                         const std::vector<BusyApp>& busy_apps);

}  // namespace lw
