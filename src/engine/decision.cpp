#include "engine/decision.h"

#include <cmath>

#include <fmt/format.h>

#include "common/formats.h"

namespace lw {
namespace {

constexpr std::uint64_t kActiveSeconds = 20;

std::string label_of(const AgentStatus& agent) {
  return agent.instances > 1 ? fmt::format("{} \xc3\x97{}", agent.name, agent.instances) : agent.name;
}

// Remaining seconds as whole minutes, rounded up.
std::string minutes_left(std::uint64_t seconds) {
  return duration_text(std::ceil(static_cast<double>(seconds) / 60.0));
}

// W: how long after its last activity an agent still keeps the laptop awake.
std::uint64_t quiet_window(const Config& config) {
  return config.sleep_when_done ? std::uint64_t{config.quiet_minutes} * 60 : 120;
}

}  // namespace

bool agent_eligible(const AgentStatus& agent, const Config& config) {
  for (const auto& key : config.track_only) {
    if (key == agent.key) return false;
  }
  return !(agent.key == "claude-app" && !config.count_claude_app);
}

bool agent_active(const AgentStatus& agent, std::uint64_t now) {
  return agent.last_active != 0 && now < agent.last_active + kActiveSeconds;
}

const AgentStatus* keeping_agent(const std::vector<AgentStatus>& agents, const Config& config, std::uint64_t now) {
  const std::uint64_t window = quiet_window(config);
  for (const auto& agent : agents) {
    if (!agent_eligible(agent, config)) continue;
    if (config.sleep_when_done && !(agent.last_active != 0 && now < agent.last_active + window)) continue;
    return &agent;
  }
  return nullptr;
}

std::optional<std::string> agent_reason(const std::vector<AgentStatus>& agents, const Config& config,
                                        std::uint64_t now, const std::optional<AgentMark>& last_busy,
                                        const std::optional<AgentMark>& last_seen) {
  const std::uint64_t window = quiet_window(config);
  if (const AgentStatus* found = keeping_agent(agents, config, now)) {
    const AgentStatus& agent = *found;
    const std::string label = label_of(agent);
    if (agent_active(agent, now)) {
      if (agent.state == HookState::kWaiting) return label + " is waiting for you";
      if (agent.child_busy && agent.cpu <= agent.idle_cpu) return label + " is running a command";
      return label + " is working";
    }
    if (config.sleep_when_done) {
      const char* word = agent.state == HookState::kWaiting    ? "is still waiting"
                         : agent.state == HookState::kFinished ? "finished"
                                                               : "went idle";
      const std::uint64_t elapsed = now > agent.last_active ? now - agent.last_active : 0;
      return fmt::format("{} {} \xc2\xb7 sleeps in {}", label, word, minutes_left(window - elapsed));
    }
    return label + " is open";
  }
  const auto& mark = config.sleep_when_done ? last_busy : last_seen;
  if (!mark) return std::nullopt;
  const std::uint64_t elapsed = now > mark->time ? now - mark->time : 0;
  if (elapsed >= window) return std::nullopt;
  return fmt::format("{} stopped \xc2\xb7 sleeps in {}", mark->name, minutes_left(window - elapsed));
}

Headline headline(const HeadlineFacts& f) {
  const std::string asleep = f.has_lid && f.lid_closed ? "Going to sleep" : "Sleeps normally";
  if (f.setup_error) return {asleep, *f.setup_error};
  if (f.blocked_by) return {asleep, *f.blocked_by};
  // An empty reason (a hold asked for with "") is no reason: it would leave "Keeps working · ".
  if (f.keeping_awake) {
    return {"Keeps working", f.awake_reason && !f.awake_reason->empty() ? *f.awake_reason : "Staying awake"};
  }
  if (f.mode == Mode::kOff) return {asleep, "Lidwarden is off"};
  if (f.mode == Mode::kAuto) return {asleep, f.snoozed ? "Sleeping until you open the lid" : "No agent is working right now"};
  return {asleep, "Starting\xe2\x80\xa6"};
}

std::string mode_description(const Config& config) {
  switch (config.mode) {
    case Mode::kOff: return "Sleeps like any laptop.";
    case Mode::kAuto: return "Stays awake while your AI agents work, then sleeps.";
    case Mode::kOn:
      if (config.always_until) return "Stays awake until " + clock_time_text(static_cast<std::int64_t>(*config.always_until)) + ".";
      return "Stays awake until you turn it off.";
  }
  return "";
}

}  // namespace lw
