// `lidwarden hook`: the event file an agent's hook leaves for the app, and the built tool
// run as a hook runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "cli/hook.h"
#include "cli/requester.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw::cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(CliHook, EventFileBytesAndName) {
  struct Case {
    HookEvent event;
    const char* text;
    const char* name;
  };
  const Case cases[] = {
      {{"claude-code", "5c1d-77", "waiting", 1750000000, AgentProcess{4242, 133950000001234567ULL}, "Notification"},
       "{\n"
       "  \"agent\": \"claude-code\",\n"
       "  \"session\": \"5c1d-77\",\n"
       "  \"state\": \"waiting\",\n"
       "  \"at\": 1750000000,\n"
       "  \"pid\": 4242,\n"
       "  \"pidStart\": 133950000001234567,\n"
       "  \"detail\": \"Notification\"\n"
       "}",
       "claude-code-4242-133950000001234567.json"},
      // No agent process found: nulls, and the file goes by agent and session.
      {{"custom:My Agent", "unknown", "idle", 1750000001, std::nullopt, std::nullopt},
       "{\n"
       "  \"agent\": \"custom:My Agent\",\n"
       "  \"session\": \"unknown\",\n"
       "  \"state\": \"idle\",\n"
       "  \"at\": 1750000001,\n"
       "  \"pid\": null,\n"
       "  \"pidStart\": null,\n"
       "  \"detail\": null\n"
       "}",
       "custom%3AMy%20Agent-session-unknown.json"},
      // Nothing from the session reaches the name unescaped: no folders, no second extension.
      {{"codex", "../x.json", "finished", -5, std::nullopt, std::nullopt},
       "{\n"
       "  \"agent\": \"codex\",\n"
       "  \"session\": \"../x.json\",\n"
       "  \"state\": \"finished\",\n"
       "  \"at\": 0,\n"
       "  \"pid\": null,\n"
       "  \"pidStart\": null,\n"
       "  \"detail\": null\n"
       "}",
       "codex-session-%2E%2E%2Fx%2Ejson.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(event_file_text(c.event), c.text);
    EXPECT_EQ(event_file_name(c.event), c.name);
  }
}

TEST(CliHook, SessionAndDetailFromPipedInput) {
  struct Case {
    const char* input;
    std::optional<std::string> session;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {R"({"session_id":"abc-1","transcript_path":"/t.jsonl","hook_event_name":"PreToolUse","tool_input":{"x":1}})",
       "abc-1", "PreToolUse"},
      {"{\"session_id\": \"abc-2\"}\n", "abc-2", std::nullopt},
      {R"({"session_id":42,"hook_event_name":["Stop"]})", std::nullopt, std::nullopt},
      {R"({"session_id":"cut off)", std::nullopt, std::nullopt},
      {"[\"session_id\"]", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const HookInput input = read_hook_input(c.input);
    EXPECT_EQ(input.session, c.session);
    EXPECT_EQ(input.detail, c.detail);
  }
}

ProcessInfo process(std::uint32_t pid, std::uint32_t parent, std::string name, std::vector<std::string> args = {},
                    std::optional<std::string> path = std::nullopt, bool same_session = true) {
  ProcessInfo p;
  p.pid = pid;
  p.parent = parent;
  p.name = std::move(name);
  p.args = std::move(args);
  p.path = std::move(path);
  p.start = 130000000000000000ULL + pid;
  p.same_session = same_session;
  return p;
}

TEST(CliHook, WalkUpFindsTheNearestProcessDetectionCountsAsTheAgent) {
  // The hook (pid 300) runs from a shell (200) that the agent started.
  const ProcessInfo shell = process(200, 100, "bash");
  const ProcessInfo self = process(300, 200, "lidwarden");
  const ProcessInfo node_claude =
      process(100, 50, "node", {"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js", "--resume"});
  const ProcessInfo terminal = process(50, 10, "wezterm");
  Config config;
  config.custom_agents.push_back({"Mine", {"mine"}, std::nullopt});
  const auto catalogue = agent_catalogue(config);

  struct Case {
    const char* what;
    Snapshot snapshot;
    std::string key;
    std::optional<std::uint32_t> found;
  };
  const Case cases[] = {
      {"node with the package marker", {terminal, node_claude, shell, self}, "claude-code", 100},
      {"another agent's key", {terminal, node_claude, shell, self}, "codex", std::nullopt},
      {"an agent above another agent: the nearest", {process(40, 1, "claude"), process(50, 40, "codex"), node_claude, shell, self},
       "claude-code", 100},
      {"further up, past another agent", {process(40, 1, "claude"), process(50, 40, "codex"), node_claude, shell, self},
       "codex", 50},
      {"the agent itself runs the hook", {node_claude, process(300, 100, "lidwarden")}, "claude-code", 100},
      {"outside the user's session", {process(100, 50, "claude", {}, std::nullopt, false), shell, self}, "claude-code",
       std::nullopt},
      {"the desktop app is not Claude Code",
       {process(100, 50, "claude", {}, "C:\\Users\\a\\AppData\\Local\\AnthropicClaude\\app-1.0\\claude.exe"), shell, self},
       "claude-code", std::nullopt},
      {"the desktop app under its own key",
       {process(100, 50, "claude", {}, "C:\\Users\\a\\AppData\\Local\\AnthropicClaude\\app-1.0\\claude.exe"), shell, self},
       "claude-app", 100},
      {"a custom agent from the settings", {process(100, 50, "mine"), shell, self}, "custom:Mine", 100},
      {"a parent that has ended breaks the chain", {node_claude, self}, "claude-code", std::nullopt},
      {"pid reuse makes a cycle", {process(200, 300, "bash"), self}, "claude-code", std::nullopt},
      {"not listed itself", {terminal, node_claude, shell}, "claude-code", std::nullopt},
      // Codex's notify may run inside its app-server daemon: that is no Codex of its own.
      {"past codex's daemon to the codex that runs it",
       {process(100, 50, "codex"), process(200, 100, "codex", {"codex", "app-server", "--listen", "unix://", "--managed-daemon"}),
        self},
       "codex", 100},
      {"a detached daemon leads to no codex",
       {process(200, 1, "codex", {"codex", "app-server", "--listen", "unix://", "--managed-daemon"}), self}, "codex",
       std::nullopt},
      {"node through npm's link to gemini's script",
       {[] {
          ProcessInfo gemini = process(100, 50, "node", {"node", "/home/a/node_modules/.bin/gemini"});
          gemini.script = "/home/a/node_modules/@google/gemini-cli/bundle/gemini.js";
          return gemini;
        }(),
        shell, self},
       "gemini", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = find_agent_process(c.snapshot, 300, c.key, catalogue);
    ASSERT_EQ(found.has_value(), c.found.has_value());
    if (!found) continue;
    EXPECT_EQ(found->pid, *c.found);
    EXPECT_EQ(found->start, 130000000000000000ULL + *c.found);
  }
}

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

class CliHookE2e : public ::testing::Test {
 protected:
  ToolRun run(std::vector<std::string> args, std::vector<std::pair<std::string, std::optional<std::string>>> env) {
    os::Launch launch;
    launch.program = test::built_program("lidwarden");
    launch.args = std::move(args);
    // Standard input is this test's own, whatever that is: a terminal, nothing, or a pipe
    // nobody writes to. The hook must return in every case.
    launch.env = {{"APPDATA", path_to_utf8(appdata)}, {"LIDWARDEN_MACHINE", std::nullopt}};
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    launch.capture_output = true;
    launch.capture_errors = true;
    std::string error;
    auto child = os::start_child(launch, &error);
    ToolRun result;
    if (!child) {
      ADD_FAILURE() << error;
      return result;
    }
    result.code = child->wait(60s).value_or(-1);
    if (result.code == -1) child->kill();
    result.out = child->output();
    result.err = child->error_output();
    return result;
  }

  std::vector<fs::path> events() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(appdata / "Lidwarden" / "agent-events", ec)) {
      files.push_back(entry.path());
    }
    return files;
  }

  test::TempDir dir;
  fs::path appdata = dir.path() / "Roaming";
};

TEST_F(CliHookE2e, WritesTheEventOnTheSimulatedLaptopsClockWithoutWaitingForInput) {
  // A hook can fire before the app ever ran: nothing of the data directory exists yet.
  const fs::path machine_file = dir.path() / "laptop.json";
  OrderedJson machine = os::default_machine();
  machine["clock"]["fixed_unix"] = 1760000000;
  ASSERT_FALSE(write_atomic(machine_file, to_file_text(machine)));

  const ToolRun result = run({"hook", "claude-code", "working"}, {{"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  // This program is not among the simulated laptop's processes, so no agent is named; the
  // app takes such an event for whichever Claude Code it sees.
  const auto files = events();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "claude-code-session-unknown.json");
  EXPECT_EQ(read_file(files[0]),
            "{\n"
            "  \"agent\": \"claude-code\",\n"
            "  \"session\": \"unknown\",\n"
            "  \"state\": \"working\",\n"
            "  \"at\": 1760000000,\n"
            "  \"pid\": null,\n"
            "  \"pidStart\": null,\n"
            "  \"detail\": null\n"
            "}");
}

TEST_F(CliHookE2e, ExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_start;
  };
  const Case cases[] = {
      {{"hook", "claude-code", "busy"}, 2,
       "lidwarden: hook needs idle, working, waiting or finished (got \"busy\")\n"
       "Run lidwarden hook --help for details.\n"},
      {{"hook", "claude-code"}, 2,
       "lidwarden: usage: lidwarden hook <agent> <idle|working|waiting|finished>\n"
       "Run lidwarden hook --help for details.\n"},
      {{"hook", "", "idle"}, 2, "lidwarden: hook needs an agent id (for example claude-code)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : "two words");
    const ToolRun result = run(c.args, {});
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.err.rfind(c.err_start, 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // A person's typing mistake writes nothing.
  EXPECT_FALSE(fs::exists(appdata));

  // A data folder that cannot be made must not stop the agent: exit 0, one line.
  ASSERT_FALSE(os::write_file(appdata, "a file where the folder should be", false));
  const ToolRun result = run({"hook", "claude-code", "working"}, {});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("lidwarden hook: can't make ", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(read_file(appdata), "a file where the folder should be");
}

// A real agent process: a copy of the system shell named "claude", which runs the hook
// twice as Claude Code's hooks would, first with an open pipe nobody writes to (a blocking
// read would never return), then with the JSON Claude Code pipes in.
TEST_F(CliHookE2e, NamesTheAgentProcessAboveIt) {
  if (test::built_program("lidwarden").extension() == ".exe" || !fs::exists("/bin/sh")) {
    GTEST_SKIP() << "starts a Unix shell under another name";
  }
  const fs::path claude = dir.path() / "claude";
  fs::copy_file(fs::canonical("/bin/sh"), claude);
  fs::permissions(claude, fs::perms::owner_all);
  const char* script =
      "mkfifo \"$D/quiet\" && exec 0<>\"$D/quiet\" || exit 9\n"
      "\"$LW\" hook claude-code waiting; echo $? >\"$D/rc1\"\n"
      "cp \"$D\"/Roaming/Lidwarden/agent-events/*.json \"$D/first.json\"\n"
      "printf '%s' '{\"session_id\":\"s-42\",\"hook_event_name\":\"Stop\"}' | \"$LW\" hook claude-code finished\n"
      "echo $? >\"$D/rc2\"\n"
      "exec sleep 600\n";
  os::Launch launch;
  launch.program = claude;
  launch.args = {"-c", script};
  launch.env = {{"APPDATA", path_to_utf8(appdata)},
                {"LIDWARDEN_MACHINE", std::nullopt},
                {"D", path_to_utf8(dir.path())},
                {"LW", path_to_utf8(test::built_program("lidwarden"))}};
  const std::int64_t before = app_clock_now();
  std::string error;
  auto agent = os::start_child(launch, &error);
  ASSERT_TRUE(agent) << error;
  // Its start does not change when it becomes "sleep" at the end: that is read here.
  for (int i = 0; i < 6000 && !fs::exists(dir.path() / "rc2"); ++i) std::this_thread::sleep_for(10ms);
  const auto start = os::real_running_start(agent->pid());
  agent->kill();
  agent->wait(60s);
  ASSERT_TRUE(start);
  EXPECT_EQ(read_file(dir.path() / "rc1"), "0\n");
  EXPECT_EQ(read_file(dir.path() / "rc2"), "0\n");

  // Both events name the shell called claude, as the app's process list shows it, and
  // the second replaced the first: one file per agent process.
  const AgentProcess expected{agent->pid(), *start};
  const auto at_of = [](const fs::path& file) {
    const auto doc = parse_json(read_file(file).value_or(""));
    const OrderedJson* at = doc ? get_member(*doc, "at") : nullptr;
    return at ? number_as_i64(*at).value_or(0) : 0;
  };
  const std::int64_t at1 = at_of(dir.path() / "first.json");
  EXPECT_GE(at1, before);
  EXPECT_EQ(read_file(dir.path() / "first.json"),
            event_file_text({"claude-code", "unknown", "waiting", at1, expected, std::nullopt}));
  const auto files = events();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), fmt::format("claude-code-{}-{}.json", expected.pid, expected.start));
  const std::int64_t at2 = at_of(files[0]);
  EXPECT_GE(at2, at1);
  EXPECT_EQ(read_file(files[0]), event_file_text({"claude-code", "s-42", "finished", at2, expected, "Stop"}));
}

}  // namespace
}  // namespace lw::cli
