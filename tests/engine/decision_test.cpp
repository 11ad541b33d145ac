/*
 * Checks the decisions that end up as words for the user: how long a duration is, which agent is
 * the reason to stay awake, what the headline says and how the mode is described. The functions
 * get the configuration, agents and current time as arguments, so a case is just a set of values
 * around kNow. For agent_reason, an empty result means that no agent gives a reason to stay awake.
 */
#include "engine/decision.h"

#include <gtest/gtest.h>

#include "common/formats.h"

namespace lw {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

AgentStatus agent(const char* key, const char* name, std::uint64_t last_active, std::uint32_t instances = 1) {
  AgentStatus a;
  a.key = key;
  a.name = name;
  a.last_active = last_active;
  a.instances = instances;
  a.idle_cpu = 1.0;
  return a;
}

TEST(Durations, FollowTheirFormats) {
  // Minutes after an hour take two digits, as in "1 h 05 min". Negative and infinite input gives
  // an en dash, written here as its UTF-8 bytes.
  const struct { double minutes; const char* text; } cases[] = {
      {0.5, "under 1 min"}, {1, "1 min"}, {2.4, "2 min"}, {59.4, "59 min"}, {60, "1 h"},
      {65, "1 h 05 min"}, {120, "2 h"}, {-1, "\xe2\x80\x93"}, {1.0 / 0.0, "\xe2\x80\x93"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    EXPECT_EQ(duration_text(c.minutes), c.text);
  }
}

TEST(AgentReason, FollowsActivityAndTheQuietWindow) {
  Config config;  // quietMinutes 5, sleepWhenDone on
  AgentStatus waiting = agent("codex", "Codex", kNow - 5);
  waiting.state = HookState::kWaiting;
  AgentStatus command = agent("codex", "Codex", kNow - 5);
  // The CPU use set below, 0.5, is under the agent's idle_cpu of 1.0, so the busy child is what
  // sets this case apart.
  command.child_busy = true;
  command.cpu = 0.5;
  AgentStatus finished = agent("codex", "Codex", kNow - 100);
  finished.state = HookState::kFinished;
  // The quiet window is 300 seconds and the time left is rounded up: 190 seconds idle leave 110,
  // shown as 2 min, and 100 leave 200, shown as 4 min. At exactly 300 the reason is gone. The
  // literal with the multiplication sign is split before the 2, because a hex escape would
  // otherwise take that digit in.
  const struct {
    const char* label;
    std::vector<AgentStatus> agents;
    std::optional<std::string> reason;
  } cases[] = {
      {"working", {agent("claude-code", "Claude Code", kNow - 3)}, "Claude Code is working"},
      {"two instances", {agent("claude-code", "Claude Code", kNow - 3, 2)}, "Claude Code \xc3\x97" "2 is working"},
      {"waiting", {waiting}, "Codex is waiting for you"},
      {"running a command", {command}, "Codex is running a command"},
      {"idle 3 min 10 s", {agent("codex", "Codex", kNow - 190)}, "Codex went idle \xc2\xb7 sleeps in 2 min"},
      {"finished", {finished}, "Codex finished \xc2\xb7 sleeps in 4 min"},
      {"quiet too long", {agent("codex", "Codex", kNow - 300)}, std::nullopt},
      {"never active", {agent("codex", "Codex", 0)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(agent_reason(c.agents, config, kNow, std::nullopt, std::nullopt), c.reason);
  }
}

TEST(AgentReason, TrackOnlyAndTheDesktopAppRule) {
  Config config;
  // The agent was active this very second, so only the track-only entry can be what removes the
  // reason.
  config.track_only = {"codex"};
  EXPECT_EQ(agent_reason({agent("codex", "Codex", kNow)}, config, kNow, std::nullopt, std::nullopt), std::nullopt);
  config.count_claude_app = false;
  EXPECT_EQ(agent_reason({agent("claude-app", "Claude app", kNow)}, config, kNow, std::nullopt, std::nullopt),
            std::nullopt);
  config.count_claude_app = true;
  EXPECT_EQ(agent_reason({agent("claude-app", "Claude app", kNow)}, config, kNow, std::nullopt, std::nullopt),
            "Claude app is working");
}

TEST(AgentReason, WithoutSleepWhenDoneAnOpenAgentKeepsItAwake) {
  Config config;
  // In this setting being open is enough, even for an agent that was never active.
  config.sleep_when_done = false;
  EXPECT_EQ(agent_reason({agent("aider", "Aider", 0)}, config, kNow, std::nullopt, std::nullopt), "Aider is open");
  // Closed: two more minutes from the last sighting.
  const AgentMark seen{kNow, "Aider"};
  EXPECT_EQ(agent_reason({}, config, kNow, std::nullopt, seen), "Aider stopped \xc2\xb7 sleeps in 2 min");
  // 59 of the 120 seconds are left, rounded up to 1 min. At exactly 120 the reason ends.
  EXPECT_EQ(agent_reason({}, config, kNow + 61, std::nullopt, seen), "Aider stopped \xc2\xb7 sleeps in 1 min");
  EXPECT_EQ(agent_reason({}, config, kNow + 120, std::nullopt, seen), std::nullopt);
  // With sleepWhenDone on the last busy agent counts instead.
  config.sleep_when_done = true;
  EXPECT_EQ(agent_reason({}, config, kNow + 10, AgentMark{kNow, "Codex"}, seen),
            "Codex stopped \xc2\xb7 sleeps in 5 min");
}

TEST(Headline, FirstMatchingRow) {
  // The facts pile up in one object and are not reset, so each step also shows that the new fact
  // outranks those set before it. The mode, for instance, wins over the snooze that is still set,
  // and a setup error wins over everything else here.
  HeadlineFacts f;
  f.has_lid = true;
  EXPECT_EQ(headline(f).detail, "No agent is working right now");
  EXPECT_EQ(headline(f).title, "Sleeps normally");
  f.lid_closed = true;
  EXPECT_EQ(headline(f).title, "Going to sleep");
  f.snoozed = true;
  EXPECT_EQ(headline(f).detail, "Sleeping until you open the lid");
  f.mode = Mode::kOff;
  EXPECT_EQ(headline(f).detail, "Lidwarden is off");
  f.mode = Mode::kOn;
  EXPECT_EQ(headline(f).detail, "Starting\xe2\x80\xa6");
  f.keeping_awake = true;
  EXPECT_EQ(headline(f).title, "Keeps working");
  EXPECT_EQ(headline(f).detail, "Staying awake");
  f.blocked_by = "Too hot, letting it cool down";
  EXPECT_EQ(headline(f).detail, "Too hot, letting it cool down");
  f.setup_error = "Windows refused Lidwarden's request to stay awake";
  EXPECT_EQ(headline(f).detail, "Windows refused Lidwarden's request to stay awake");
}

TEST(ModeDescription, PerMode) {
  Config c;
  EXPECT_EQ(mode_description(c), "Stays awake while your AI agents work, then sleeps.");
  c.mode = Mode::kOff;
  EXPECT_EQ(mode_description(c), "Sleeps like any laptop.");
  c.mode = Mode::kOn;
  EXPECT_EQ(mode_description(c), "Stays awake until you turn it off.");
  c.always_until = kNow;
  EXPECT_EQ(mode_description(c), "Stays awake until " + clock_time_text(kNow) + ".");
}

}  // namespace
}  // namespace lw
