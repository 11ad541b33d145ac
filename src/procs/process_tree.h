// Who is whose parent, and which processes form a tree, built from one snapshot.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "os/os.h"

namespace lw {

using ProcessInfo = os::ProcessInfo;
using Snapshot = std::vector<ProcessInfo>;

class ProcessTree {
 public:
  explicit ProcessTree(const Snapshot& snapshot);

  // The pid and every process below it, each once even when pid reuse makes the reported
  // tree cyclic, in depth-first order starting with `pid`.
  std::vector<std::uint32_t> descendants(std::uint32_t pid) const;

  // The parent, or nothing when the snapshot has no parent entry for `pid`.
  const std::uint32_t* parent_of(std::uint32_t pid) const;

  static constexpr int kMaxWalk = 65;

 private:
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children_;
  std::unordered_map<std::uint32_t, std::uint32_t> parents_;
};

}  // namespace lw
