#include "os/process_chain.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "os/win/snapshot.h"

namespace lw::os {

// Windows tells a process's parent only through the whole process list, so the chain is
// walked in one snapshot.
void visit_own_ancestors(const std::function<bool(const ProcessInfo&)>& visit) {
  win::ProcessTable table;
  const std::vector<ProcessInfo> all = table.snapshot();
  std::unordered_map<std::uint32_t, const ProcessInfo*> by_pid;
  by_pid.reserve(all.size());
  for (const ProcessInfo& p : all) by_pid.emplace(p.pid, &p);
  const std::uint32_t self = current_process_id();
  const auto own = by_pid.find(self);
  if (own == by_pid.end()) return;
  std::unordered_set<std::uint32_t> shown{self};
  std::uint32_t pid = own->second->parent;
  for (int step = 0; step < kMaxChain; ++step) {
    if (!shown.insert(pid).second) return;
    const auto at = by_pid.find(pid);
    if (at == by_pid.end()) return;
    if (!visit(*at->second)) return;
    pid = at->second->parent;
  }
}

}  // namespace lw::os
