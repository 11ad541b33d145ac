// The texts and the agent rule of the keep-awake decision, as pure functions of the state
// they read, so each can be checked on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "procs/agents.h"
#include "settings/config.h"

namespace lw {

struct AgentMark {
  std::uint64_t time = 0;
  std::string name;
};

// Eligible: may keep the laptop awake (not track-only, not the desktop app while it is
// not counted). Active: worked less than 20 seconds ago.
bool agent_eligible(const AgentStatus& agent, const Config& config);
bool agent_active(const AgentStatus& agent, std::uint64_t now);

// The agent that keeps the laptop awake now: the first eligible one (most recently active
// first) that worked within the quiet window, or any eligible one while the laptop is
// not to sleep when done. Null when none does.
const AgentStatus* keeping_agent(const std::vector<AgentStatus>& agents, const Config& config, std::uint64_t now);

// The reason an agent gives to stay awake in mode auto, or nothing.
std::optional<std::string> agent_reason(const std::vector<AgentStatus>& agents, const Config& config,
                                        std::uint64_t now, const std::optional<AgentMark>& last_busy,
                                        const std::optional<AgentMark>& last_seen);

struct Headline {
  std::string title;
  std::string detail;
};

struct HeadlineFacts {
  bool has_lid = false;
  bool lid_closed = false;
  bool keeping_awake = false;
  bool snoozed = false;
  Mode mode = Mode::kAuto;
  std::optional<std::string> setup_error;
  std::optional<std::string> blocked_by;
  std::optional<std::string> awake_reason;
};
Headline headline(const HeadlineFacts& facts);

std::string mode_description(const Config& config);

}  // namespace lw
