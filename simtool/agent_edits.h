// Simulated agents: processes that look like a known agent to the app's detection and keep
// working on their own through "busy_percent", so nobody has to raise their CPU time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/sim/sim_machine.h"
#include "outcome.h"

namespace lw::simtool {

// Share of one processor a started agent keeps busy unless told otherwise.
inline constexpr int kDefaultAgentCpu = 30;
inline constexpr int kMaxAgentCpu = 10000;

// The agent ids the tool can start (the app's built-in agents).
std::vector<std::string> agent_ids();
bool is_agent_id(std::string_view id);

// Starts agent `id` working at `cpu_percent` of one processor.
Outcome start_agent(os::SimMachine& machine, const std::string& id, int cpu_percent);

// Which of the agents the tool started a later command acts on: all, one kind, or one pid.
struct AgentChoice {
  std::optional<std::string> id;
  std::optional<std::uint32_t> pid;
};
enum class AgentChange { kIdle, kWork, kStop };
// `cpu_percent` is used by kWork only.
Outcome change_agents(os::SimMachine& machine, const AgentChoice& choice, AgentChange change, int cpu_percent);

// One line for each running agent the tool started: "Claude Code (pid 7000): working at
// 30% of one processor" or "...: idle".
std::vector<std::string> agent_lines(const OrderedJson& doc);

}  // namespace lw::simtool
