// `lidwarden hook`: what an agent's hook runs to tell the app what the agent is doing. It
// writes one event file into the data directory's "agent-events" folder and never asks
// the app anything, so a hook costs the agent next to nothing and works while the app is
// not running.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "procs/agents.h"
#include "procs/process_tree.h"
#include "run.h"

namespace lw::cli {

inline constexpr const char* kAgentEventsFolder = "agent-events";
// The session when the agent piped none.
inline constexpr const char* kUnknownSession = "unknown";

// The four words an event's state may be.
bool is_hook_state(std::string_view word);

struct AgentProcess {
  std::uint32_t pid = 0;
  os::FileTime start = 0;
};

// The nearest process above `self` (its parent, then the parent's parent...) that agent
// detection counts as `agent_key`; nothing when the walk ends without one.
std::optional<AgentProcess> find_agent_process(const Snapshot& snapshot, std::uint32_t self,
                                               std::string_view agent_key, const std::vector<AgentDef>& catalogue);

// The same over a walk that shows the processes above `self`, nearest first, for as long
// as its visitor returns true (os::visit_own_ancestors for this process).
using AncestorWalk = std::function<void(const std::function<bool(const ProcessInfo&)>&)>;
std::optional<AgentProcess> find_agent_process(const AncestorWalk& ancestors, std::uint32_t self,
                                               std::string_view agent_key, const std::vector<AgentDef>& catalogue);

// What the agent piped in, as far as the event uses it.
struct HookInput {
  std::optional<std::string> session;  // "session_id"
  std::optional<std::string> detail;   // "hook_event_name": which of the agent's hooks fired
};
HookInput read_hook_input(std::string_view text);

struct HookEvent {
  std::string agent;
  std::string session;
  std::string state;
  std::int64_t at = 0;  // Unix seconds
  std::optional<AgentProcess> process;
  std::optional<std::string> detail;
};

// The event file's content: members agent, session, state, at, pid, pidStart, detail.
std::string event_file_text(const HookEvent& event);

// One file per agent process, so each event replaces that process's previous one; per
// agent and session when no agent process was found.
std::string event_file_name(const HookEvent& event);

// Writes the event whole into `data_dir`/agent-events, making the folders it needs; the
// reason when it could not.
std::optional<std::string> write_hook_event(const std::filesystem::path& data_dir, const HookEvent& event);

// The command on this machine: `now` is the app's clock. Always exit code 0: a hook must
// never stop the agent, so a failure is at most one line on standard error.
int run_hook(const std::string& agent_key, const std::string& state, std::int64_t now, Console& console);

}  // namespace lw::cli
