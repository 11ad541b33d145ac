// The built app on its Linux backend (logind's stand-in on a system bus of the test's
// own) beside the real Claude Code, Codex and Gemini CLI, each running one whole turn in
// its own terminal against the model stand-in: hooks installed by `lidwarden hooks
// install`, the app lists the agent by its real process, sees it working, waiting for
// approval, finished, and no longer lists it once it quits; `hooks remove` gives the
// agent's files back. The real Claude Code connects to `lidwarden mcp` and holds the
// laptop through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <memory>
#include <optional>
#include <string>

#include "common/app_name.h"
#include "common/json_file.h"
#include "settings/files.h"
#include "support/agent_rig.h"
#include "support/env_number.h"
#include "support/system_bus_mock.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The pid the newest hook event of `key` names; 0 when none names one.
std::uint32_t event_pid(const fs::path& data, const std::string& key) {
  std::uint32_t pid = 0;
  fs::file_time_type newest = fs::file_time_type::min();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data / "agent-events", ec)) {
    const auto event = parse_json_sorted(read_file(entry.path()).value_or(""));
    if (!event || event->value("agent", "") != key || !(*event)["pid"].is_number()) continue;
    if (entry.last_write_time() < newest) continue;
    newest = entry.last_write_time();
    pid = (*event)["pid"].get<std::uint32_t>();
  }
  return pid;
}

class RealAgents : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test::agents_missing(); !why.empty()) GTEST_SKIP() << why;
    if (!test::find_on_path("dbus-daemon") || !test::dbusmock_python()) {
      GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
    }
    ASSERT_TRUE(bus.running());
    std::string why;
    ASSERT_TRUE(rig.make_box(why)) << why;
    logind = std::make_unique<test::Mock>(bus, dir / "logind.log", "logind", R"({"CanSuspend": "yes"})");
    ASSERT_TRUE(logind->ready(peer, "org.freedesktop.login1")) << logind->error();
  }
  void TearDown() override {
    if (app) app->kill();
  }
  void start_app() {
    os::Launch launch = test::on_test_buses("lidwarden-app", dir.path(), std::nullopt, bus.address());
    launch.env.insert(launch.env.end(), rig.env.begin(), rig.env.end());
    app = os::start_child(rig.boxed(launch));
    ASSERT_TRUE(app);
  }
  void install_hooks(const std::string& agent) {
    const test::Ran installed = rig.tool({"hooks", "install", agent});
    ASSERT_EQ(installed.code, 0) << installed.out;
  }
  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // What `lidwarden status` says of the agent `name`, its line under "Agents:".
  std::string status_line(const std::string& name) {
    const std::string said = rig.tool({"status"}).out;
    const auto at = said.find("  " + name + ":");
    return at == std::string::npos ? "" : said.substr(at + 2, said.find('\n', at) - at - 2);
  }

  test::TempDir dir;
  test::PrivateBus bus{dir / "system_bus"};
  test::BusPeer peer{bus.address()};
  test::AgentRig rig{dir};
  std::unique_ptr<test::Mock> logind;
  std::unique_ptr<os::Child> app;
};

// Claude Code's interactive turn: the prompt, the held answer (working), the question
// whether it may run the command (waiting), the approval, the answer (finished), /exit.
TEST_F(RealAgents, ClaudeCodeRunsATurnTheAppFollowsAndRemoveGivesItsSettingsBack) {
  const std::string key_tail = std::string(test::AgentRig::kClaudeKey).substr(std::string(test::AgentRig::kClaudeKey).size() - 20);
  write(rig.home / ".claude.json",
        R"({"hasCompletedOnboarding": true, "theme": "dark", "hasSeenAutoDefaultNotice": true,
            "autoDefaultNoticeOnAccount": false, "hasResetAutoModeOptInForDefaultOffer": true,
            "lastReleaseNotesSeen": "2.1.358",
            "customApiKeyResponses": {"approved": [")" + key_tail + R"("], "rejected": []},
            "projects": {")" + rig.work.string() + R"(": {"hasTrustDialogAccepted": true}}})");
  const fs::path settings = rig.home / ".claude" / "settings.json";
  write(settings, "{\n  \"permissions\": {\n    \"defaultMode\": \"default\"\n  }\n}\n");
  const auto before = parse_json_sorted(read_file(settings).value_or(""));
  install_hooks("claude-code");
  start_app();

  ASSERT_TRUE(rig.start("claude"));
  ASSERT_TRUE(rig.screen_shows("Claude Code v")) << rig.screen();
  EXPECT_TRUE(test::eventually([&] { return rig.listed("claude-code").has_value(); })) << rig.screen();
  ASSERT_TRUE(rig.type_line("make the file"));
  EXPECT_TRUE(test::eventually([&] { return rig.state_of("claude-code") == "working"; })) << rig.screen();

  rig.go();
  EXPECT_TRUE(rig.screen_shows("Do you want to proceed?")) << rig.screen();
  EXPECT_TRUE(test::eventually([&] { return rig.state_of("claude-code") == "waiting"; })) << rig.screen();
  EXPECT_EQ(status_line("Claude Code").substr(0, 30), "Claude Code: waiting for you, ") << status_line("Claude Code");
  // The hook found the agent's own process: the native program npm installed.
  EXPECT_EQ(app_name_of(rig.exe_of(event_pid(rig.data, "claude-code"))), "claude") << rig.exe_of(event_pid(rig.data, "claude-code"));

  ASSERT_TRUE(rig.keys("1"));
  EXPECT_TRUE(test::eventually([&] { return rig.state_of("claude-code") == "finished"; })) << rig.screen();
  EXPECT_TRUE(fs::exists(rig.work / "lidwarden-turn.txt")) << rig.model_log();

  ASSERT_TRUE(rig.type_line("/exit"));
  EXPECT_TRUE(test::eventually([&] { return !rig.listed("claude-code"); })) << rig.screen();

  const test::Ran removed = rig.tool({"hooks", "remove", "claude-code"});
  EXPECT_EQ(removed.code, 0) << removed.out;
  EXPECT_EQ(parse_json_sorted(read_file(settings).value_or("")), before) << read_file(settings).value_or("");
}

// Claude Code takes `lidwarden mcp` as its MCP server, finds it connected, and a turn's
// call of its hold tool makes the hold in the running app.
TEST_F(RealAgents, ClaudeCodeConnectsToTheMcpServerAndItsHoldToolHoldsTheLaptop) {
  write(rig.home / ".claude.json", R"({"hasCompletedOnboarding": true, "projects": {")" + rig.work.string() +
                                         R"(": {"hasTrustDialogAccepted": true}}})");
  const test::Ran added =
      rig.in_work("claude mcp add --scope user lidwarden -- '" + test::built_program("lidwarden").string() + "' mcp");
  ASSERT_EQ(added.code, 0) << added.out;
  const test::Ran listed = rig.in_work("claude mcp list");
  EXPECT_EQ(listed.code, 0) << listed.out;
  EXPECT_NE(listed.out.find("lidwarden"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Connected"), std::string::npos) << listed.out;

  start_app();
  EXPECT_TRUE(test::eventually([&] { return rig.tool({"status"}).code == 0; }));
  rig.go();
  // Claude Code offers MCP tools behind its tool search; without it the stand-in sees
  // the hold tool among the turn's tools and calls it.
  const test::Ran turn = rig.in_work(
      "ENABLE_TOOL_SEARCH=false claude -p 'Keep the laptop awake for my build' --allowedTools mcp__lidwarden__hold",
      /*own_network=*/true);
  EXPECT_EQ(turn.code, 0) << turn.out << rig.model_log();
  EXPECT_NE(turn.out.find("Done: the file is there."), std::string::npos) << turn.out;

  const auto status = parse_json_sorted(rig.tool({"status", "--json"}).out);
  ASSERT_TRUE(status && status->contains("holds")) << rig.tool({"status"}).out;
  ASSERT_EQ((*status)["holds"].size(), 1u) << status->dump() << rig.model_log() << turn.out;
  EXPECT_EQ((*status)["holds"][0]["reason"], "stand-in build");
  EXPECT_TRUE((*status)["holds"][0]["until"].is_number());
}

// The pids of the processes whose command line holds `text`.
std::vector<std::uint32_t> processes_with(const std::string& text) {
  std::vector<std::uint32_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = read_file(entry.path() / "cmdline").value_or("");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(text) != std::string::npos) pids.push_back(static_cast<std::uint32_t>(std::stoul(name)));
  }
  return pids;
}

// Codex's TUI, with the app-server daemon that Codex starts for itself running beside it
// (detached, as Codex leaves it): one Codex while the TUI runs, none once it quits. Its
// notify program reports the end of the turn.
TEST_F(RealAgents, CodexRunsATurnItsDaemonIsNoCodexAndRemoveGivesConfigTomlBackByteForByte) {
  const fs::path config = rig.home / ".codex" / "config.toml";
  const std::string original =
      "# The model service is the test's stand-in.\n"
      "model = \"standin-model\"\n"
      "model_provider = \"standin\"\n"
      "check_for_update_on_startup = false\n"
      "\n"
      "[model_providers.standin]\n"
      "name = \"Stand-in\"\n"
      "base_url = \"http://127.0.0.1:9/v1\"  # the test gives the real one with -c\n"
      "env_key = \"STANDIN_API_KEY\"\n"
      "wire_api = \"responses\"\n"
      "\n"
      "[analytics]\n"
      "enabled = false\n"
      "\n"
      "[tui]\n"
      "screen_reader_detection_done = true\n"
      "\n"
      "[projects.\"" + rig.work.string() + "\"]\n"
      "trust_level = \"trusted\"\n";
  write(config, original);
  // Sessions of earlier days, as a person who used Codex before has them.
  fs::create_directories(rig.home / ".codex" / "sessions" / "2026");
  install_hooks("codex");
  const std::string ours = read_file(config).value_or("");
  ASSERT_TRUE(ours.ends_with("\n" + original)) << ours;
  const std::string notify_line = ours.substr(0, ours.size() - original.size());
  start_app();

  const std::string provider = "-c \"model_providers.standin.base_url=\\\"$STANDIN_URL/v1\\\"\"";
  ASSERT_TRUE(rig.start("codex app-server daemon start >daemon.txt 2>&1; exec codex " + provider));
  ASSERT_TRUE(rig.screen_shows("OpenAI Codex")) << rig.screen();
  const std::string home = rig.home.string();
  EXPECT_EQ(processes_with(home + "/.codex/packages/").size(), 2u) << read_file(rig.work / "daemon.txt").value_or("");
  EXPECT_TRUE(test::eventually([&] { return rig.listed("codex").has_value(); })) << rig.screen();
  ASSERT_TRUE(rig.type_line("make the file"));
  EXPECT_TRUE(test::eventually([&] {
    const auto codex = rig.listed("codex");
    return codex && (*codex)["working"] == true;
  })) << rig.screen();
  EXPECT_EQ(rig.listed("codex").value_or(Json())["instances"], 1)
      << rig.listed("codex").value_or(Json()).dump() << test::run_program(*test::find_on_path("ps"), {"-eo", "pid,ppid,args"}).out;

  rig.go();
  EXPECT_TRUE(rig.screen_shows("Done: the file is there.")) << rig.screen();
  EXPECT_TRUE(test::eventually([&] { return rig.state_of("codex") == "finished"; })) << rig.screen();
  EXPECT_EQ(app_name_of(rig.exe_of(event_pid(rig.data, "codex"))), "codex");

  ASSERT_TRUE(rig.type_line("/quit"));
  EXPECT_TRUE(test::eventually([&] { return !rig.listed("codex"); })) << rig.listed("codex").value_or(Json()).dump();

  // Codex stops its daemon; the updater loop it leaves is ended by its pid.
  (void)rig.agent_command("codex", {"app-server", "daemon", "stop"});
  for (const std::uint32_t pid : processes_with(home + "/.codex/packages/")) {
    (void)test::run_program(*test::find_on_path("kill"), {std::to_string(pid)});
  }

  // Codex keeps notes of its own in the file ([tui.model_availability_nux]); remove takes
  // out our line and nothing else.
  std::string expected = read_file(config).value_or("");
  ASSERT_TRUE(expected.starts_with(notify_line)) << expected;
  expected.erase(0, notify_line.size());
  const test::Ran removed = rig.tool({"hooks", "remove", "codex"});
  EXPECT_EQ(removed.code, 0) << removed.out;
  EXPECT_EQ(read_file(config).value_or(""), expected);
}

// Gemini CLI's interactive turn in a folder the person trusts: BeforeAgent (working), the
// question whether it may run the command (waiting), AfterAgent (finished), /quit.
TEST_F(RealAgents, GeminiCliRunsATurnTheAppFollowsAndRemoveGivesItsSettingsBack) {
  const fs::path settings = rig.home / ".gemini" / "settings.json";
  write(settings,
        "{\n  \"security\": {\n    \"auth\": {\n      \"selectedType\": \"gemini-api-key\"\n    }\n  },\n"
        "  \"privacy\": {\n    \"usageStatisticsEnabled\": false\n  },\n"
        "  \"telemetry\": {\n    \"enabled\": false\n  },\n"
        "  \"general\": {\n    \"enableAutoUpdate\": false,\n    \"enableAutoUpdateNotification\": false\n  }\n}\n");
  write(rig.home / ".gemini" / "trustedFolders.json", "{\"" + rig.work.string() + "\": \"TRUST_FOLDER\"}");
  const auto before = parse_json_sorted(read_file(settings).value_or(""));
  install_hooks("gemini");
  start_app();

  ASSERT_TRUE(rig.start("gemini"));
  ASSERT_TRUE(rig.screen_shows("Type your message")) << rig.screen();
  EXPECT_TRUE(test::eventually([&] { return rig.listed("gemini").has_value(); })) << rig.screen();
  ASSERT_TRUE(rig.type_line("make the file"));
  EXPECT_TRUE(test::eventually([&] { return rig.state_of("gemini") == "working"; })) << rig.screen();
  // Gemini CLI runs as node with the script npm linked into node_modules/.bin; the hook
  // found that process.
  EXPECT_EQ(app_name_of(rig.exe_of(event_pid(rig.data, "gemini"))), "node") << event_pid(rig.data, "gemini");

  rig.go();
  EXPECT_TRUE(rig.screen_shows("Allow execution")) << rig.screen();
  EXPECT_TRUE(test::eventually([&] { return rig.state_of("gemini") == "waiting"; })) << rig.screen();

  ASSERT_TRUE(rig.keys("1"));
  EXPECT_TRUE(test::eventually([&] { return rig.state_of("gemini") == "finished"; })) << rig.screen();
  EXPECT_TRUE(fs::exists(rig.work / "lidwarden-turn.txt")) << rig.model_log();

  ASSERT_TRUE(rig.type_line("/quit"));
  EXPECT_TRUE(test::eventually([&] { return !rig.listed("gemini"); })) << rig.screen();

  const test::Ran removed = rig.tool({"hooks", "remove", "gemini"});
  EXPECT_EQ(removed.code, 0) << removed.out;
  EXPECT_EQ(parse_json_sorted(read_file(settings).value_or("")), before) << read_file(settings).value_or("");
}

// The long runs (LIDWARDEN_AGENTS_LONG=<seconds>, scripts/agents): an idle agent watched
// for that long, tick by tick. Zero, the default, leaves them out.
std::int64_t long_run_seconds() { return test::env_number("LIDWARDEN_AGENTS_LONG", 0, 0, 86400).value_or(-1); }

// Samples the panel every two seconds (one tick) for `seconds`; how many found `key` working.
int working_samples(const test::AgentRig& rig, const std::string& key, std::int64_t seconds, int& samples) {
  int working = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const auto agent = rig.listed(key);
    ++samples;
    if (agent && (*agent)["working"] == true) ++working;
    std::this_thread::sleep_for(2s);
  }
  return working;
}

// A reconnect from /mcp starts `lidwarden mcp` again, long after Claude Code started: an
// idle Claude Code stays idle.
TEST_F(RealAgents, AnIdleClaudeCodeStaysIdleWhenItsMcpServerStartsAgainLate) {
  const std::int64_t seconds = long_run_seconds();
  ASSERT_GE(seconds, 0) << "LIDWARDEN_AGENTS_LONG must be a whole number of seconds";
  if (seconds == 0) GTEST_SKIP() << "a long run: LIDWARDEN_AGENTS_LONG=<seconds> (scripts/agents)";
  const std::string key = test::AgentRig::kClaudeKey;
  write(rig.home / ".claude.json",
        R"({"hasCompletedOnboarding": true, "theme": "dark", "hasSeenAutoDefaultNotice": true,
            "lastReleaseNotesSeen": "2.1.358",
            "customApiKeyResponses": {"approved": [")" + key.substr(key.size() - 20) + R"("], "rejected": []},
            "projects": {")" + rig.work.string() + R"(": {"hasTrustDialogAccepted": true}}})");
  ASSERT_EQ(rig.in_work("claude mcp add --scope user lidwarden -- '" + test::built_program("lidwarden").string() + "' mcp").code, 0);
  start_app();
  ASSERT_TRUE(rig.start("claude"));
  ASSERT_TRUE(rig.screen_shows("Claude Code v")) << rig.screen();
  EXPECT_TRUE(test::eventually([&] {
    const auto agent = rig.listed("claude-code");
    return agent && (*agent)["working"] == false;
  }, 90s)) << rig.screen();
  // Older than the 30 seconds in which a child counts as started with the agent.
  std::this_thread::sleep_for(35s);
  ASSERT_TRUE(rig.type_line("/mcp"));
  ASSERT_TRUE(rig.screen_shows("MCP servers")) << rig.screen();
  ASSERT_TRUE(rig.keys("Enter"));
  ASSERT_TRUE(rig.screen_shows("Reconnect")) << rig.screen();
  ASSERT_TRUE(rig.keys("Down"));
  ASSERT_TRUE(rig.keys("Enter"));
  ASSERT_TRUE(rig.screen_shows("Reconnected to lidwarden.")) << rig.screen();
  // Typing /mcp is work of its own (Claude Code notes it in its session file), and the new
  // server's start costs some CPU; once that has passed, Claude Code is idle again, where
  // the new server used to keep it "working" for two hours.
  EXPECT_TRUE(test::eventually([&] {
    const auto agent = rig.listed("claude-code");
    return agent && (*agent)["working"] == false;
  }, std::chrono::seconds(std::max<std::int64_t>(seconds, 60)))) << rig.listed("claude-code").value_or(Json()).dump();
}

// Codex's terminal screen draws a little CPU while it waits for a prompt: it is idle.
TEST_F(RealAgents, AnIdleCodexScreenStaysIdle) {
  const std::int64_t seconds = long_run_seconds();
  ASSERT_GE(seconds, 0) << "LIDWARDEN_AGENTS_LONG must be a whole number of seconds";
  if (seconds == 0) GTEST_SKIP() << "a long run: LIDWARDEN_AGENTS_LONG=<seconds> (scripts/agents)";
  write(rig.home / ".codex" / "config.toml",
        "model = \"standin-model\"\nmodel_provider = \"standin\"\ncheck_for_update_on_startup = false\n\n"
        "[model_providers.standin]\nname = \"Stand-in\"\nbase_url = \"http://127.0.0.1:9/v1\"\n"
        "env_key = \"STANDIN_API_KEY\"\nwire_api = \"responses\"\n\n[analytics]\nenabled = false\n\n"
        "[tui]\nscreen_reader_detection_done = true\n\n[projects.\"" + rig.work.string() + "\"]\ntrust_level = \"trusted\"\n");
  start_app();
  ASSERT_TRUE(rig.start("exec codex -c \"model_providers.standin.base_url=\\\"$STANDIN_URL/v1\\\"\""));
  ASSERT_TRUE(rig.screen_shows("OpenAI Codex")) << rig.screen();
  // Its start is work (a tick at 20 % of a core some 30 seconds in); then it waits.
  std::this_thread::sleep_for(90s);
  EXPECT_TRUE(test::eventually([&] {
    const auto agent = rig.listed("codex");
    return agent && (*agent)["working"] == false;
  }, 90s)) << rig.screen();
  int samples = 0;
  EXPECT_EQ(working_samples(rig, "codex", seconds, samples), 0) << "of " << samples;
}

}  // namespace
}  // namespace lw
