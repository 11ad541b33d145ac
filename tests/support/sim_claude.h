// A Claude Code process on the simulated laptop, and waiting on the app while it works.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "os/sim/sim_machine.h"

namespace lw::test {

inline constexpr std::uint32_t kSimClaudePid = 7000;

// Claude Code's native install, started from a terminal (pid 4012).
inline void add_sim_claude(os::SimMachine& machine) {
  os::SimProcess claude;
  claude.pid = kSimClaudePid;
  claude.parent = 4012;
  claude.name = "claude.exe";
  claude.path = "C:\\Users\\dev\\.local\\bin\\claude.exe";
  machine.add_process(claude);
}

// Checks `ready` every `step` for at most `limit`. When `busy`, the simulated process
// `pid` gains a quarter second of CPU time before each check, so the app sees it work.
template <typename F>
bool wait_while_working(os::SimMachine& machine, std::uint32_t pid, F ready, bool busy,
                        std::chrono::milliseconds step, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (busy) {
      machine.change([pid](OrderedJson& m) {
        for (auto& p : m["processes"]) {
          if (p["pid"] == pid) p["cpu_ns"] = p["cpu_ns"].get<std::uint64_t>() + 250'000'000;
        }
      });
    }
    if (ready()) return true;
    std::this_thread::sleep_for(step);
  }
  return ready();
}

}  // namespace lw::test
