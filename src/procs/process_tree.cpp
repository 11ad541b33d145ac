#include "procs/process_tree.h"

namespace lw {

ProcessTree::ProcessTree(const Snapshot& snapshot) {
  children_.reserve(snapshot.size());
  parents_.reserve(snapshot.size());
  for (const auto& p : snapshot) {
    if (p.pid == p.parent) continue;
    children_[p.parent].push_back(p.pid);
    parents_[p.pid] = p.parent;
  }
}

std::vector<std::uint32_t> ProcessTree::descendants(std::uint32_t pid) const {
  std::vector<std::uint32_t> out;
  std::unordered_set<std::uint32_t> seen;
  std::vector<std::uint32_t> stack{pid};
  while (!stack.empty()) {
    const std::uint32_t cur = stack.back();
    stack.pop_back();
    if (!seen.insert(cur).second) continue;
    out.push_back(cur);
    if (auto it = children_.find(cur); it != children_.end()) {
      // Reversed so the walk visits children in snapshot order.
      for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) stack.push_back(*c);
    }
  }
  return out;
}

const std::uint32_t* ProcessTree::parent_of(std::uint32_t pid) const {
  auto it = parents_.find(pid);
  return it == parents_.end() ? nullptr : &it->second;
}

}  // namespace lw
