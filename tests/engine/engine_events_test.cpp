// Hook events as the engine uses them: the agent's state in the status report and the
// status line, approval requests announced once, and the done notification.
#include <fstream>

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "engine/commands/dispatch.h"
#include "support/engine_rig.h"
#include "support/sim_claude.h"

namespace lw {
namespace {

class EngineEvents : public test::EngineRig {
 protected:
  EngineEvents() {
    test::add_sim_claude(sim);
    sim.set_battery(80, -8000, false, false);
  }
  void hook(const std::string& agent, const std::string& state, std::int64_t at) {
    std::filesystem::create_directories(dir / "agent-events");
    std::ofstream(dir / "agent-events" / (agent + ".json"), std::ios::binary)
        << R"({"agent":")" << agent << R"(","session":"s1","state":")" << state << R"(","at":)" << at << "}";
  }
  Json run(const char* command) { return run_command(engine, command, Json::object()); }
  const AgentStatus& claude() { return st().agent_watch.agents.at(0); }

  static constexpr const char* kAnnounced =
      "Claude Code is waiting for you|It asked for your approval. It stays awake for up to 30 min.";
};

TEST_F(EngineEvents, AWaitingAgentIsAnnouncedOnceAndShownAsWaiting) {
  sim.set_lid_closed(true);
  hook("claude-code", "waiting", kStart);
  start();
  for (int i = 0; i < 5; ++i) advance(2);  // the same file, read at every tick
  EXPECT_EQ(shown(), std::vector<std::string>{kAnnounced});
  EXPECT_TRUE(st().keeping_awake);
  EXPECT_EQ(st().awake_reason, "Claude Code is waiting for you");
  EXPECT_EQ(run("panel").at("agents"), Json::parse(R"([{"id":"claude-code","instances":1,"keeps":true,)"
                                                  R"("name":"Claude Code","state":"waiting","working":true}])"));
  EXPECT_EQ(run("status").at("status"), "Keeps working \xc2\xb7 Claude Code is waiting for you");
  // A new request from the same agent is a new announcement.
  hook("claude-code", "waiting", now());
  advance(2);
  EXPECT_EQ(shown(), (std::vector<std::string>{kAnnounced, kAnnounced}));
}

TEST_F(EngineEvents, WhileTheLaptopKeepsAwakeWithTheLidOpenTheRequestIsAnnounced) {
  start();
  ASSERT_TRUE(std::holds_alternative<Hold>(engine.add_hold("Build", 30, std::nullopt)));
  hook("claude-code", "waiting", now());
  advance(2);
  EXPECT_EQ(shown(), std::vector<std::string>{kAnnounced});
}

TEST_F(EngineEvents, ARequestNobodyCouldSeeIsDroppedForGood) {
  start();
  send(action::SetMode{"off"});
  hook("claude-code", "waiting", now());
  advance(2);
  EXPECT_EQ(claude().state, HookState::kWaiting);
  // Closing the lid later does not bring the old request back.
  sim.set_lid_closed(true);
  advance(2);
  advance(2);
  EXPECT_TRUE(shown().empty());
}

TEST_F(EngineEvents, AWaitingEventOfAnAgentNotRunningGivesNothing) {
  sim.set_lid_closed(true);
  hook("codex", "waiting", kStart);
  start();
  advance(2);
  EXPECT_TRUE(shown().empty());
  ASSERT_EQ(st().agent_watch.agents.size(), 1u);
  EXPECT_FALSE(claude().state);
  EXPECT_EQ(run("panel").at("agents").at(0).at("state"), nullptr);
  EXPECT_FALSE(st().keeping_awake);
}

TEST_F(EngineEvents, AnAgentThatSaidItFinishedIsReportedAsFinished) {
  hook("claude-code", "working", kStart);
  start();
  while (now() < kStart + 70) advance(2);
  hook("claude-code", "finished", now());
  advance(2);
  EXPECT_EQ(run("panel").at("agents").at(0).at("state"), "finished");
  EXPECT_EQ(claude().last_active, static_cast<std::uint64_t>(kStart + 70));
  while (now() < kStart + 190) advance(2);
  EXPECT_EQ(shown(), std::vector<std::string>{"Claude Code finished|Busy for 1 min \xc2\xb7 battery 80%"});
}

}  // namespace
}  // namespace lw
