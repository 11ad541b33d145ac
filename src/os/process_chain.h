// The processes above this one, read one by one instead of listing every process on the
// machine: a short-lived program that only wants to know who started it pays for a few
// processes, not for all of them.
#pragma once

#include <functional>

#include "os/os.h"

namespace lw::os {

// Shows `visit` this process's parent, then the parent's parent and so on, each described
// exactly as Processes::snapshot describes it, until `visit` returns false or the chain
// ends: at a process the snapshot leaves out (pids 0 to 4, kernel threads, processes that
// have ended), at one already shown, or after kMaxChain processes.
void visit_own_ancestors(const std::function<bool(const ProcessInfo&)>& visit);

inline constexpr int kMaxChain = 256;

}  // namespace lw::os
