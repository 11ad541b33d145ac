#include "procs/suggestions.h"

#include <algorithm>

#include "common/app_name.h"
#include "throttle/protected.h"

namespace lw {
namespace {

bool is_builtin_executable(const std::string& name) {
  for (const auto& agent : builtin_agents()) {
    if (std::find(agent.executables.begin(), agent.executables.end(), name) != agent.executables.end()) return true;
  }
  return false;
}

}  // namespace

void refresh_suggestions(std::vector<WatchSuggestion>& suggestions, const Snapshot& snapshot,
                         const std::vector<BusyApp>& busy_apps) {
  // At most eight suggestions: a look through the snapshot for each costs less than a set
  // of every name.
  std::erase_if(suggestions, [&](const WatchSuggestion& s) {
    return std::none_of(snapshot.begin(), snapshot.end(),
                        [&](const ProcessInfo& p) { return p.same_session && p.name == s.id; });
  });
  for (const auto& busy : busy_apps) {
    if (suggestions.size() >= kMaxSuggestions) break;
    if (busy.cpu < 1.0) continue;
    // Normalised into the same room each time.
    thread_local std::string name;
    app_name_into(busy.name, name);
    if (is_builtin_executable(name) || is_protected_name(name)) continue;
    if (std::any_of(suggestions.begin(), suggestions.end(), [&](const WatchSuggestion& s) { return s.id == name; })) {
      continue;
    }
    suggestions.push_back({name, name});
  }
}

}  // namespace lw
