#include "procs/process_tree.h"

#include <algorithm>

namespace lw {

void ProcessTree::rebuild(const Snapshot& snapshot) {
  const bool same = built_ && layout_.size() == snapshot.size() &&
                    std::equal(layout_.begin(), layout_.end(), snapshot.begin(), [](const auto& seen, const ProcessInfo& p) {
                      return seen.first == p.pid && seen.second == p.parent;
                    });
  if (same) return;
  built_ = true;
  layout_.clear();
  places_.clear();
  // Room for exactly this many, not the doubling push_back would leave.
  layout_.reserve(snapshot.size());
  places_.reserve(snapshot.size());
  parents_.reserve(snapshot.size());
  children_.reserve(snapshot.size());
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    layout_.emplace_back(snapshot[i].pid, snapshot[i].parent);
    places_.push_back({snapshot[i].pid, static_cast<std::uint32_t>(i)});
  }
  const auto by_place = [](const Place& a, const Place& b) { return a.pid < b.pid || (a.pid == b.pid && a.index < b.index); };
  if (!std::is_sorted(places_.begin(), places_.end(), by_place)) std::sort(places_.begin(), places_.end(), by_place);
  parents_.clear();
  children_.clear();
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    const auto& p = snapshot[i];
    if (p.pid == p.parent) continue;
    const auto order = static_cast<std::uint32_t>(i);
    parents_.push_back({p.pid, p.parent, order});
    children_.push_back({p.parent, order, p.pid});
  }
  const auto by_pid = [](const Parent& a, const Parent& b) {
    return a.pid < b.pid || (a.pid == b.pid && a.order < b.order);
  };
  if (!std::is_sorted(parents_.begin(), parents_.end(), by_pid)) std::sort(parents_.begin(), parents_.end(), by_pid);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < parents_.size(); ++i) {
    if (i + 1 < parents_.size() && parents_[i + 1].pid == parents_[i].pid) continue;
    parents_[kept++] = parents_[i];
  }
  parents_.resize(kept);
  std::sort(children_.begin(), children_.end(), [](const Edge& a, const Edge& b) {
    return a.parent < b.parent || (a.parent == b.parent && a.order < b.order);
  });
  visited_.assign(parents_.size(), 0);
  stamp_ = 0;
}

std::vector<std::uint32_t> ProcessTree::descendants(std::uint32_t pid) const {
  std::vector<std::uint32_t> out;
  descendants(pid, out);
  return out;
}

void ProcessTree::descendants(std::uint32_t pid, std::vector<std::uint32_t>& out) const {
  out.clear();
  if (++stamp_ == 0) {
    std::fill(visited_.begin(), visited_.end(), 0);
    stamp_ = 1;
  }
  // Every child has a parent entry; only the starting pid may lack one.
  bool start_seen = false;
  stack_.clear();
  stack_.push_back(pid);
  while (!stack_.empty()) {
    const std::uint32_t cur = stack_.back();
    stack_.pop_back();
    auto entry = std::lower_bound(parents_.begin(), parents_.end(), cur,
                                  [](const Parent& p, std::uint32_t value) { return p.pid < value; });
    if (entry != parents_.end() && entry->pid == cur) {
      std::uint32_t& mark = visited_[static_cast<std::size_t>(entry - parents_.begin())];
      if (mark == stamp_) continue;
      mark = stamp_;
    } else {
      if (start_seen) continue;
      start_seen = true;
    }
    out.push_back(cur);
    auto first = std::lower_bound(children_.begin(), children_.end(), cur,
                                  [](const Edge& e, std::uint32_t value) { return e.parent < value; });
    auto last = first;
    while (last != children_.end() && last->parent == cur) ++last;
    // Reversed so the walk visits children in snapshot order.
    for (auto c = last; c != first;) stack_.push_back((--c)->child);
  }
}

const std::uint32_t* ProcessTree::first_index(std::uint32_t pid) const {
  auto it = std::lower_bound(places_.begin(), places_.end(), pid,
                             [](const Place& p, std::uint32_t value) { return p.pid < value; });
  return it != places_.end() && it->pid == pid ? &it->index : nullptr;
}

const std::uint32_t* ProcessTree::parent_of(std::uint32_t pid) const {
  auto it = std::lower_bound(parents_.begin(), parents_.end(), pid,
                             [](const Parent& p, std::uint32_t value) { return p.pid < value; });
  return it != parents_.end() && it->pid == pid ? &it->parent : nullptr;
}

}  // namespace lw
