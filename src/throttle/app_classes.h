// Which apps the lid-closed measures slow or pause, and which processes they never touch.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "procs/process_tree.h"
#include "settings/config.h"

namespace lw {

// The person's rule for the app when there is one, else the preset's default for its
// class. `app` is normalised first.
AppRule action_for(std::string_view app, Preset preset, const std::map<std::string, AppRule>& rules);
// The same for a name already in app-name form (as the process snapshot gives it).
AppRule action_for_app_name(std::string_view name, Preset preset, const std::map<std::string, AppRule>& rules);

// Processes never slowed or paused: the agents' trees with their ancestors (`claimed`),
// and each process a hold names with everything below it.
std::unordered_set<std::uint32_t> exempt_pids(const Snapshot& snapshot, const std::unordered_set<std::uint32_t>& claimed,
                                              const std::vector<std::uint32_t>& hold_pids);

}  // namespace lw
