/*
 * Tests the agent command of the simulator tool from both ends. One side compares the process
 * entries the tool writes to the machine file, and its messages, with exact expectations. The
 * other opens the same file as a SimMachine and runs the app's own detect_agents over its process
 * snapshots, so a simulated agent must look working, idle or gone to the real detection. The tool
 * and the machine meet only in that file, and time passes only when the machine's clock is
 * advanced.
 */
#include "procs/agents.h"
#include "simtool/agent_edits.h"
#include "simtool/sim_tool_fixture.h"

namespace lw::test {
namespace {

// FILETIME counts steps of 100 ns, so a second is 10,000,000 of them.
constexpr os::FileTime kStartedNow = os::kUnixEpochAsFileTime + kSimToolNow * 10'000'000ULL;

// Members are added in the order the file lists them, because the tests compare the file's text
// and not just its values. command_line is JSON so that it can be null as well as a string.
OrderedJson agent_entry(std::uint32_t pid, const char* name, const char* path, const OrderedJson& command_line,
                        int busy) {
  OrderedJson e = OrderedJson::object();
  e["pid"] = pid;
  e["parent"] = 4012;
  e["name"] = name;
  e["path"] = path;
  e["command_line"] = command_line;
  e["session"] = 1;
  e["start"] = kStartedNow;
  e["cpu_ns"] = 0;
  e["busy_percent"] = busy;
  e["exited"] = false;
  e["access_denied"] = false;
  e["priority_class"] = 32;
  e["power_throttling"] = nullptr;
  e["suspend_count"] = 0;
  return e;
}

TEST_F(SimToolTest, AgentStartListsOneProcessEntryThatKeepsWorking) {
  const struct {
    std::vector<std::string> args;
    const char* out;
    OrderedJson entry;
  } cases[] = {
      {{"agent", "start"},
       "Started Claude Code (claude.exe, pid 7000), working at 30% of one processor.\n",
       agent_entry(7000, "claude.exe", "C:\\Users\\dev\\.local\\bin\\claude.exe", nullptr, 30)},
      {{"agent", "start", "codex", "--cpu", "250"},
       "Started Codex (codex.exe, pid 7001), working at 250% of one processor.\n",
       agent_entry(7001, "codex.exe", "C:\\Users\\dev\\.local\\bin\\codex.exe", nullptr, 250)},
      // An agent without an executable of its own runs as Node with its package.
      {{"agent", "start", "copilot"},
       "Started Copilot CLI (node.exe, pid 7002), working at 30% of one processor.\n",
       agent_entry(7002, "node.exe", "C:\\Program Files\\nodejs\\node.exe",
                   "node C:/Users/dev/AppData/Roaming/npm/node_modules/@github/copilot/index.js", 30)},
  };
  // The cases build on each other: one laptop gains a process per run, pids count up from 7000,
  // and expected grows along with it.
  OrderedJson expected = on_disk();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const ToolRun run = tool(c.args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, c.out);
    expected["processes"].push_back(c.entry);
    EXPECT_EQ(text_on_disk(), to_file_text(expected));
  }
}

// What the app's own detection makes of the simulated laptop, one tick at a time.
class SimToolAgents : public SimToolTest {
 protected:
  // Takes one snapshot through detection and returns the agent whose key is id, or nullptr if it
  // isn't listed. The pointer leads into watch.agents, which the next tick updates, so fetch it
  // anew after each one.
  const AgentStatus* tick(os::SimMachine& machine) {
    const double monotonic = static_cast<double>(machine.os().clock.monotonic_ms()) / 1000.0;
    const auto now = static_cast<std::uint64_t>(machine.os().clock.unix_seconds());
    detect_agents(watch, machine.os().processes.snapshot(), config, DetectContext{now, monotonic, dir.path()});
    for (const auto& a : watch.agents) {
      if (a.key == id) return &a;
    }
    return nullptr;
  }
  AgentWatch watch;
  Config config;
  std::string id;
};

TEST_F(SimToolAgents, EveryAgentStartedIsSeenWorkingUntilToldOtherwise) {
  const OrderedJson fresh = on_disk();
  for (const std::string& agent : simtool::agent_ids()) {
    SCOPED_TRACE(agent);
    id = agent;
    write_doc(fresh);
    // Detection keeps readings between ticks; without a new watch, those of the agent before would
    // carry over into this pass.
    watch = AgentWatch();
    watch.session_dirs = std::make_unique<WalkingSessionDirs>();
    ASSERT_EQ(tool({"agent", "start", agent}).code, 0);
    // Stays open while the tool edits the file below, so it must notice the idle and stop edits by
    // itself.
    os::SimMachine machine(path);

    // Only sets a baseline: a share of processor time needs two readings. At 30% the process gains
    // 0.6 s of processor time over the next 2 s, which gives the 30.0 below.
    tick(machine);
    machine.advance_seconds(2);
    const AgentStatus* seen = tick(machine);
    ASSERT_NE(seen, nullptr);
    EXPECT_NEAR(seen->cpu, 30.0, 1e-9);
    EXPECT_EQ(seen->last_active, static_cast<std::uint64_t>(kSimToolNow + 2));

    // Nobody touches the file: it keeps working as the clock moves on.
    machine.advance_seconds(60);
    seen = tick(machine);
    ASSERT_NE(seen, nullptr);
    EXPECT_NEAR(seen->cpu, 30.0, 1e-9);
    // 2 s and 60 s have passed since the start, and the agent was active up to this last tick.
    EXPECT_EQ(seen->last_active, static_cast<std::uint64_t>(kSimToolNow + 62));

    ASSERT_EQ(tool({"agent", "idle"}).code, 0);
    machine.advance_seconds(2);
    seen = tick(machine);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->cpu, 0.0);
    // The clock stands at +64 now, but idle time doesn't count as activity, so the last active
    // moment stays at +62.
    EXPECT_EQ(seen->last_active, static_cast<std::uint64_t>(kSimToolNow + 62));

    ASSERT_EQ(tool({"agent", "stop"}).code, 0);
    machine.advance_seconds(2);
    EXPECT_EQ(tick(machine), nullptr);
  }
}

TEST_F(SimToolTest, IdleWorkAndStopPickTheirAgentsByNameOrPid) {
  // Someone else's Claude: not started by the tool, so never touched by it.
  os::SimProcess other;
  other.pid = 6000;
  other.parent = 4012;
  other.name = "claude.exe";
  // The temporary machine is gone at the end of this statement, before the tool opens the same
  // file.
  os::SimMachine(path).add_process(other);
  ASSERT_EQ(tool({"agent", "start"}).code, 0);
  ASSERT_EQ(tool({"agent", "start", "codex"}).code, 0);

  // The steps run in order on one laptop. Once 7000 has exited, claude-code finds nothing although
  // the foreign claude.exe still runs, and a plain stop then needs no name because only Codex is
  // left.
  const struct {
    std::vector<std::string> args;
    int code;
    const char* text;
  } steps[] = {
      {{"agent", "idle", "codex"}, 0, "Codex (pid 7001) is idle now.\n"},
      {{"agent", "work", "7001", "--cpu", "80"}, 0, "Codex (pid 7001) is working at 80% of one processor.\n"},
      {{"agent", "stop", "7000"}, 0, "Claude Code (pid 7000) has exited.\n"},
      {{"agent", "stop", "claude-code"}, 1, "No claude-code started by lidwarden-sim is running.\n"},
      {{"agent", "idle", "6000"}, 1, "No running agent started by lidwarden-sim has pid 6000.\n"},
      {{"agent", "stop"}, 0, "Codex (pid 7001) has exited.\n"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    const ToolRun run = tool(s.args);
    EXPECT_EQ(run.code, s.code);
    // A refusal is written to standard error, a success to standard output.
    EXPECT_EQ(s.code == 0 ? run.out : run.err, s.text);
  }
  const OrderedJson processes = on_disk()["processes"];
  // The laptop's own first process, the foreign one and the two started here: a stopped agent
  // stays listed and is only marked as exited.
  ASSERT_EQ(processes.size(), 4u);
  EXPECT_EQ(processes[1]["pid"], 6000);
  EXPECT_EQ(processes[1]["exited"], false);
  EXPECT_FALSE(processes[1].contains("busy_percent"));
  EXPECT_EQ(processes[2]["exited"], true);
  // Still the 80 from the work step; stopping doesn't reset it.
  EXPECT_EQ(processes[3]["busy_percent"], 80);
  EXPECT_EQ(processes[3]["exited"], true);
}

}  // namespace
}  // namespace lw::test
