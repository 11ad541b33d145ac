// Who is whose parent, and which processes form a tree, built from one snapshot.
#pragma once

#include <cstdint>
#include <vector>

#include "os/os.h"

namespace lw {

using ProcessInfo = os::ProcessInfo;
using Snapshot = std::vector<ProcessInfo>;

// Flat tables sorted by pid, so a tree kept between ticks is rebuilt in the room it had.
class ProcessTree {
 public:
  ProcessTree() = default;
  explicit ProcessTree(const Snapshot& snapshot) { rebuild(snapshot); }
  void rebuild(const Snapshot& snapshot);

  // The pid and every process below it, each once even when pid reuse makes the reported
  // tree cyclic, in depth-first order starting with `pid`.
  std::vector<std::uint32_t> descendants(std::uint32_t pid) const;
  // The same into `out` (emptied first).
  void descendants(std::uint32_t pid, std::vector<std::uint32_t>& out) const;

  // The parent, or nothing when the snapshot has no parent entry for `pid`.
  const std::uint32_t* parent_of(std::uint32_t pid) const;

  // The pid's first place in the snapshot, or nothing when it is not listed.
  const std::uint32_t* first_index(std::uint32_t pid) const;

  static constexpr int kMaxWalk = 65;

 private:
  // Only processes whose pid differs from their parent. A pid listed twice takes the
  // parent of its last entry.
  struct Parent {
    std::uint32_t pid;
    std::uint32_t parent;
    std::uint32_t order;
  };
  // Sorted by parent, then snapshot order: each parent's children form one run.
  struct Edge {
    std::uint32_t parent;
    std::uint32_t order;
    std::uint32_t child;
  };
  std::vector<Parent> parents_;
  std::vector<Edge> children_;
  struct Place {
    std::uint32_t pid;
    std::uint32_t index;
  };
  std::vector<Place> places_;  // sorted by pid, then place
  // The snapshot's pids and parents the tables were built from: an idle machine lists the
  // same ones tick after tick, and the tables then stand as they are.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> layout_;
  bool built_ = false;
  // The walk's own room: a stack and a visit mark per entry of parents_.
  mutable std::vector<std::uint32_t> stack_;
  mutable std::vector<std::uint32_t> visited_;
  mutable std::uint32_t stamp_ = 0;
};

}  // namespace lw
