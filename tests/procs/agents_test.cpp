#include "procs/agents.h"

#include <gtest/gtest.h>

#include "procs/suggestions.h"

namespace lw {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;
constexpr os::FileTime kFileNow = os::kUnixEpochAsFileTime + kNow * 10'000'000ULL;
constexpr os::FileTime seconds_ago(std::uint64_t s) { return kFileNow - s * 10'000'000ULL; }

// A fake machine over ticks 2 s apart: processes accrue CPU at a fixed percent of a core.
struct Proc {
  std::uint32_t pid;
  std::uint32_t parent;
  std::string name;
  double percent = 0;  // of one core
  std::uint64_t age = 3600;
  std::vector<std::string> args = {};
  std::optional<std::string> path = std::nullopt;
  bool same_session = true;
  std::optional<std::string> script = std::nullopt;
  std::uint64_t reading = 0;  // ProcessInfo::reading: 0 for none
};

class Detect : public ::testing::Test {
 protected:
  Detect() { watch.session_dirs = std::make_unique<WalkingSessionDirs>(); }
  // Runs detection at tick `tick` (2 s each) over `procs`.
  void at(int tick, const std::vector<Proc>& procs) {
    Snapshot snapshot;
    for (const auto& p : procs) {
      ProcessInfo info;
      info.pid = p.pid;
      info.parent = p.parent;
      info.name = p.name;
      info.args = p.args;
      info.path = p.path;
      info.same_session = p.same_session;
      info.script = p.script;
      info.reading = p.reading;
      info.start = seconds_ago(p.age);
      info.cpu_time_ns = static_cast<std::uint64_t>(p.percent / 100.0 * 2e9 * tick);
      snapshot.push_back(info);
    }
    detect_agents(watch, snapshot, config, DetectContext{kNow + 2 * tick, 2.0 * tick, "/nonexistent-home"});
  }
  // Two ticks, so CPU figures exist on the second.
  void judge(const std::vector<Proc>& procs) {
    at(1, procs);
    at(2, procs);
  }
  const AgentStatus* agent(const std::string& key) {
    for (const auto& a : watch.agents) {
      if (a.key == key) return &a;
    }
    return nullptr;
  }
  bool working(const std::string& key) {
    const AgentStatus* a = agent(key);
    return a != nullptr && a->last_active == kNow + 4;
  }
  AgentWatch watch;
  Config config;
};

TEST_F(Detect, TheDesktopAppIsNeverClaudeCode) {
  const Proc app{50, 1, "claude", 10, 3600, {}, "C:\\Users\\me\\AppData\\Local\\AnthropicClaude\\app-1.0\\claude.exe"};
  judge({app});
  EXPECT_EQ(agent("claude-code"), nullptr);
  ASSERT_NE(agent("claude-app"), nullptr);
  EXPECT_EQ(agent("claude-app")->idle_cpu, 4.0);
  EXPECT_TRUE(working("claude-app"));

  config.count_claude_app = false;
  judge({app});
  EXPECT_TRUE(watch.agents.empty());
  const Proc linux_app{51, 1, "claude", 10, 3600, {}, "/opt/Claude Desktop/claude"};
  judge({linux_app});
  EXPECT_TRUE(watch.agents.empty());
}

TEST_F(Detect, MarkersAreLookedForInTheFirstFourWordsOfScriptRuntimes) {
  const struct { const char* label; Proc proc; const char* key; } cases[] = {
      {"backslashed path", {60, 1, "node", 5, 3600, {"node", "C:\\npm\\node_modules\\@anthropic-ai\\claude-code\\cli.js"}},
       "claude-code"},
      {"package name", {61, 1, "node", 5, 3600, {"node", "/usr/lib/node_modules/@openai/codex/bin/codex.js"}}, "codex"},
      {"python aider", {62, 1, "python3", 5, 3600, {"python3", "/home/me/.local/bin/aider", "--model", "x"}}, "aider"},
      {"fifth word is too late", {63, 1, "node", 5, 3600, {"node", "a", "b", "c", "@google/gemini-cli"}}, nullptr},
      {"not a runtime", {64, 1, "ruby", 5, 3600, {"ruby", "@openai/codex"}}, nullptr},
      {"other session", {65, 1, "codex", 5, 3600, {}, std::nullopt, false}, nullptr},
      {"ollama app", {66, 1, "ollama app", 50}, "ollama"},
      // npm's links: node runs the link's name, and the package shows in the script it leads to.
      {"gemini through its npm link",
       {67, 1, "node", 5, 3600, {"node", "/home/me/.npm/bin/gemini"}, std::nullopt, true,
        "/home/me/.npm/lib/node_modules/@google/gemini-cli/bundle/gemini.js"},
       "gemini"},
      {"claude code's older npm form",
       {68, 1, "node", 5, 3600, {"node", "/usr/local/bin/claude"}, std::nullopt, true,
        "/usr/local/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
       "claude-code"},
      {"copilot through its link",
       {69, 1, "node", 5, 3600, {"node", "/usr/bin/copilot"}, std::nullopt, true,
        "/usr/lib/node_modules/@github/copilot/index.js"},
       "copilot"},
      {"amp through its link",
       {59, 1, "node", 5, 3600, {"node", "--no-warnings", "/usr/bin/amp"}, std::nullopt, true,
        "/usr/lib/node_modules/@sourcegraph/amp/dist/main.js"},
       "amp"},
      {"opencode through its link",
       {58, 1, "node", 5, 3600, {"node", "/usr/bin/opencode"}, std::nullopt, true,
        "/usr/lib/node_modules/opencode-ai/bin/opencode"},
       "opencode"},
      {"a link to another script", {57, 1, "node", 5, 3600, {"node", "/usr/bin/tool"}, std::nullopt, true, "/opt/tool.js"},
       nullptr},
      // Codex's daemon and its updater are no instances of Codex; an editor's app-server is.
      {"codex daemon",
       {56, 1, "codex", 5, 3600, {"codex", "app-server", "--listen", "unix://", "--managed-daemon"}}, nullptr},
      {"codex updater loop", {55, 1, "codex", 5, 3600, {"codex", "app-server", "daemon", "pid-update-loop"}}, nullptr},
      {"an editor's codex app-server", {54, 1, "codex", 5, 3600, {"codex", "app-server"}}, "codex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    watch = AgentWatch();
    watch.session_dirs = std::make_unique<WalkingSessionDirs>();
    judge({c.proc});
    if (c.key == nullptr) {
      EXPECT_TRUE(watch.agents.empty());
    } else {
      ASSERT_EQ(watch.agents.size(), 1u);
      EXPECT_EQ(watch.agents[0].key, c.key);
      EXPECT_EQ(watch.agents[0].pid, c.proc.pid);
    }
  }
}

TEST_F(Detect, OneInstancePerTreeButIndependentInstancesAddUp) {
  // Claude Code starting another Claude Code: one instance.
  judge({{70, 1, "claude", 0.5}, {71, 70, "claude", 0.4}});
  ASSERT_NE(agent("claude-code"), nullptr);
  EXPECT_EQ(agent("claude-code")->instances, 1u);
  EXPECT_NEAR(agent("claude-code")->cpu, 0.9, 1e-9);
  EXPECT_FALSE(working("claude-code"));  // 0.9 is not above 1.0

  // Two independent ones: two instances, their CPU summed, together working.
  judge({{70, 1, "claude", 0.6}, {80, 1, "claude", 0.6}});
  EXPECT_EQ(agent("claude-code")->instances, 1u + 1u);
  EXPECT_NEAR(agent("claude-code")->cpu, 1.2, 1e-9);
  EXPECT_EQ(agent("claude-code")->pid, 70u);
  // Each tree is judged alone: neither passes 1.0, so nobody worked.
  EXPECT_FALSE(working("claude-code"));
  EXPECT_TRUE(watch.claimed.contains(70) && watch.claimed.contains(80));
}

TEST_F(Detect, ChildProcessesCountByTheirAgeAndCpu) {
  const struct { const char* label; Proc child; bool child_busy; bool working; } cases[] = {
      {"MCP server started with the agent, idle", {91, 90, "node", 0, 3600 - 10}, false, false},
      {"test runner started ten minutes later, idle", {91, 90, "pytest", 0, 3000}, true, true},
      {"two-hour child, idle", {91, 90, "cargo", 0, 3600 * 3}, false, false},
      {"two-hour child, busy", {91, 90, "cargo", 2.5}, true, true},
      // Not busy as a child, but its CPU still counts for the tree (above Claude Code's 1.0).
      {"child just under 2 %", {91, 90, "cargo", 1.9}, false, true},
      {"child started 31 s after the agent", {91, 90, "sh", 0, 3600 - 31}, true, true},
      // Our own MCP server, started again by a reconnect: only its CPU tells.
      {"lidwarden mcp started late, idle", {91, 90, "lidwarden", 0, 600, {"lidwarden", "mcp"}}, false, false},
      {"lidwarden mcp started late, busy", {91, 90, "lidwarden", 2.5, 600}, true, true},
      {"the app started from the agent, idle", {91, 90, "lidwarden-app", 0, 600}, false, false},
      {"codex's daemon under the agent, started late, idle",
       {91, 90, "codex", 0, 600, {"codex", "app-server", "--listen", "unix://", "--managed-daemon"}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    watch = AgentWatch();
    watch.session_dirs = std::make_unique<WalkingSessionDirs>();
    judge({{90, 1, "claude", 0, 3600}, c.child});
    EXPECT_EQ(agent("claude-code")->child_busy, c.child_busy);
    EXPECT_EQ(working("claude-code"), c.working);
  }
}

TEST_F(Detect, TheFirstTickSeesNoCpu) {
  at(1, {{100, 1, "gemini", 90}});
  ASSERT_NE(agent("gemini"), nullptr);
  EXPECT_EQ(agent("gemini")->cpu, 0.0);
  EXPECT_EQ(agent("gemini")->last_active, 0u);
  // A child that makes the agent work counts even then.
  watch = AgentWatch();
  at(1, {{100, 1, "gemini", 0, 3600}, {101, 100, "make", 0, 60}});
  EXPECT_EQ(agent("gemini")->last_active, kNow + 2);
}

TEST_F(Detect, ThresholdsOfCustomAgentsAndWatchedApps) {
  config.custom_agents = {{"bot", {"bot"}, std::nullopt}, {"slow", {"slowbot"}, 5.0}};
  config.watched_apps = {{"blender", "Blender"}};
  judge({{110, 1, "bot", 1.5}, {111, 1, "slowbot", 4.0}, {112, 1, "blender", 1.9}});
  EXPECT_TRUE(working("custom:bot"));
  EXPECT_FALSE(working("custom:slow"));
  EXPECT_FALSE(working("app:blender"));
  EXPECT_EQ(agent("app:blender")->name, "Blender");
  EXPECT_EQ(agent("app:blender")->idle_cpu, 2.0);
  judge({{112, 1, "blender", 2.5}});
  EXPECT_TRUE(working("app:blender"));
}

// Codex's terminal screen draws up to 5.5 % of a core while it waits for a prompt.
TEST_F(Detect, AnIdleCodexScreenIsIdle) {
  judge({{150, 1, "node", 0, 3600, {"node", "/usr/bin/codex"}, std::nullopt, true, "/usr/lib/node_modules/@openai/codex/bin/codex.js"},
         {151, 150, "codex", 5.5}});
  ASSERT_NE(agent("codex"), nullptr);
  EXPECT_EQ(agent("codex")->instances, 1u);
  EXPECT_FALSE(working("codex"));
  judge({{150, 1, "node", 0, 3600, {"node", "/usr/bin/codex"}, std::nullopt, true, "/usr/lib/node_modules/@openai/codex/bin/codex.js"},
         {151, 150, "codex", 8.5}});
  EXPECT_TRUE(working("codex"));
}

TEST_F(Detect, AgentsAreOrderedByLastActivity) {
  judge({{120, 1, "codex", 0}, {121, 1, "goose", 50}, {122, 1, "aider", 0}});
  ASSERT_EQ(watch.agents.size(), 3u);
  EXPECT_EQ(watch.agents[0].key, "goose");
  EXPECT_EQ(watch.agents[1].key, "codex");  // equal times keep detection order
  EXPECT_EQ(watch.agents[2].key, "aider");
  // The last activity survives the agent's absence.
  at(3, {});
  EXPECT_TRUE(watch.agents.empty());
  at(4, {{123, 1, "goose", 0}});
  EXPECT_EQ(agent("goose")->last_active, kNow + 4);
}

TEST_F(Detect, TheClaimedSetHoldsTheTreeAndItsHosts) {
  judge({{130, 1, "explorer", 0}, {131, 130, "terminal", 0}, {132, 131, "bash", 0}, {133, 132, "claude", 0},
         {134, 133, "node", 0}, {135, 1, "chrome", 0}});
  EXPECT_EQ(watch.claimed, (std::unordered_set<std::uint32_t>{130, 131, 132, 133, 134}));
}

TEST_F(Detect, BusyAppsKeepTheTop40AtOrAbove005) {
  std::vector<Proc> procs;
  for (std::uint32_t i = 0; i < 45; ++i) procs.push_back({200 + i, 1, "app" + std::to_string(i), 1.0 + i});
  procs.push_back({300, 1, "app0", 0.5});       // same name: totals add up
  procs.push_back({301, 1, "tiny", 0.05});      // exactly 0.05: kept... if in the top 40
  procs.push_back({302, 1, "other", 99, 3600, {}, std::nullopt, false});  // other session: not counted
  judge(procs);
  ASSERT_EQ(watch.busy_apps.size(), 40u);
  EXPECT_EQ(watch.busy_apps[0].name, "app44");
  EXPECT_NEAR(watch.busy_apps[0].cpu, 45.0, 1e-6);
  for (const auto& b : watch.busy_apps) EXPECT_NE(b.name, "other");

  judge({{301, 1, "tiny", 0.05}, {303, 1, "tinier", 0.049}});
  ASSERT_EQ(watch.busy_apps.size(), 1u);
  EXPECT_EQ(watch.busy_apps[0].name, "tiny");
}

TEST_F(Detect, EqualBusyTotalsKeepTheOrderTheirNamesFirstShowedIn) {
  // "beta" shows first through an idle process: its figure of 0 still sets its place.
  judge({{400, 1, "beta", 0}, {401, 1, "alpha", 3.0}, {402, 1, "beta", 3.0}});
  ASSERT_EQ(watch.busy_apps.size(), 2u);
  EXPECT_EQ(watch.busy_apps[0].name, "beta");
  EXPECT_EQ(watch.busy_apps[1].name, "alpha");
  EXPECT_EQ(watch.busy_apps[0].cpu, watch.busy_apps[1].cpu);
}

TEST_F(Detect, ATickStartsEachAgentAfreshInTheEntriesItReuses) {
  judge({{500, 1, "claude", 5.0}, {501, 1, "goose", 0}});
  ASSERT_EQ(watch.agents.size(), 2u);
  // What hook events add after detection is gone at the next one.
  for (auto& a : watch.agents) {
    a.state = HookState::kWaiting;
    a.event_at = kNow;
    a.project = "lidwarden";
  }
  at(3, {{501, 1, "goose", 0}, {500, 1, "claude", 5.0}});
  ASSERT_EQ(watch.agents.size(), 2u);
  for (const auto& a : watch.agents) {
    SCOPED_TRACE(a.key);
    EXPECT_FALSE(a.state || a.event_at || a.project);
    EXPECT_EQ(a.instances, 1u);
  }
  // Claude Code worked last, so it comes first; goose takes the entry Claude Code had.
  EXPECT_EQ(watch.agents[0].key, "claude-code");
  EXPECT_EQ(watch.agents[1].name, "Goose");
  EXPECT_EQ(watch.agents[1].executables, (std::vector<std::string>{"goose"}));
}

TEST_F(Detect, AProcessIsMatchedAgainAfterANewReadingOrAChangeOfSettings) {
  // Each process read once (a backend's reading number) is matched once; what changes is
  // what the next ticks must see.
  const auto proc = [](std::uint32_t pid, std::string name, std::uint64_t reading,
                       std::optional<std::string> path = std::nullopt) {
    return Proc{pid, 1, std::move(name), 5.0, 3600, {}, std::move(path), true, std::nullopt, reading};
  };
  const std::string desktop = "/opt/Claude Desktop/claude";
  judge({proc(10, "bash", 1), proc(11, "mytool", 2), proc(12, "claude", 3, desktop)});
  EXPECT_EQ(agent("claude-app")->pid, 12u);
  EXPECT_EQ(watch.agents.size(), 1u);

  // pid 10 ran another program: a new reading under the same pid and start.
  at(3, {proc(10, "claude", 4), proc(11, "mytool", 2), proc(12, "claude", 3, desktop)});
  ASSERT_NE(agent("claude-code"), nullptr);
  EXPECT_EQ(agent("claude-code")->pid, 10u);

  // The same readings under new settings: a watched app, the desktop app no longer counted.
  config.watched_apps = {WatchedApp{"mytool", "My tool"}};
  config.count_claude_app = false;
  at(4, {proc(10, "claude", 4), proc(11, "mytool", 2), proc(12, "claude", 3, desktop)});
  ASSERT_NE(agent("app:mytool"), nullptr);
  EXPECT_EQ(agent("app:mytool")->pid, 11u);
  EXPECT_EQ(agent("claude-app"), nullptr);
  EXPECT_EQ(watch.agents.size(), 2u);

  // Listed in another order (as Windows may), with one gone and a new one: each keeps its
  // own match.
  at(5, {proc(13, "goose", 5), proc(11, "mytool", 2), proc(10, "claude", 4)});
  at(6, {proc(11, "mytool", 2), proc(13, "goose", 5), proc(10, "claude", 4)});
  EXPECT_EQ(agent("goose")->pid, 13u);
  EXPECT_EQ(agent("app:mytool")->pid, 11u);
  EXPECT_EQ(agent("claude-code")->pid, 10u);
  EXPECT_EQ(watch.agents.size(), 3u);
}

TEST(Suggestions, BusyAppsAreOfferedWhileTheyRun) {
  std::vector<WatchSuggestion> list = {{"gone", "gone"}, {"blender", "Blender"}};
  Snapshot snapshot;
  for (const char* name : {"blender", "code", "claude", "explorer", "chrome"}) {
    ProcessInfo p;
    p.name = name;
    p.same_session = true;
    snapshot.push_back(p);
  }
  const std::vector<BusyApp> busy = {{"claude", 50}, {"explorer", 40}, {"Code.exe", 30}, {"chrome", 0.9}, {"blender", 5}};
  refresh_suggestions(list, snapshot, busy);
  EXPECT_EQ(list, (std::vector<WatchSuggestion>{{"blender", "Blender"}, {"code", "code"}}));

  std::vector<WatchSuggestion> full;
  std::vector<BusyApp> many;
  Snapshot running;
  for (int i = 0; i < 12; ++i) {
    many.push_back({"app" + std::to_string(i), 10});
    ProcessInfo p;
    p.name = "app" + std::to_string(i);
    p.same_session = true;
    running.push_back(p);
  }
  refresh_suggestions(full, running, many);
  EXPECT_EQ(full.size(), 8u);
  EXPECT_EQ(full.back().id, "app7");
}

}  // namespace
}  // namespace lw
