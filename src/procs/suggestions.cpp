#include "procs/suggestions.h"

#include <algorithm>
#include <unordered_set>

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
  std::unordered_set<std::string_view> running;
  for (const auto& p : snapshot) {
    if (p.same_session) running.insert(p.name);
  }
  std::erase_if(suggestions, [&](const WatchSuggestion& s) { return !running.contains(s.id); });
  for (const auto& busy : busy_apps) {
    if (suggestions.size() >= kMaxSuggestions) break;
    if (busy.cpu < 1.0) continue;
    const std::string name = app_name_of(busy.name);
    if (is_builtin_executable(name) || is_protected_name(name)) continue;
    if (std::any_of(suggestions.begin(), suggestions.end(), [&](const WatchSuggestion& s) { return s.id == name; })) {
      continue;
    }
    suggestions.push_back({name, name});
  }
}

}  // namespace lw
