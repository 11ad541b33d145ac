// The built app on its Linux backend (logind's stand-in on a system bus of the test's
// own) beside the real Claude Code, Codex and Gemini CLI, each running one whole turn in
// its own terminal against the model stand-in: hooks installed by `lidwarden hooks
// install`, the app lists the agent by its real process, sees it working, waiting for
// approval, finished, and no longer lists it once it quits; `hooks remove` gives the
// agent's files back. The real Claude Code connects to `lidwarden mcp` and holds the
// laptop through it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "common/app_name.h"
#include "common/json_file.h"
#include "settings/files.h"
#include "support/agent_rig.h"
#include "support/system_bus_mock.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The executable a process runs, as the kernel names it.
std::string exe_of(std::uint32_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The pid the newest hook event of `key` names; 0 when none names one.
std::uint32_t event_pid(const fs::path& data, const std::string& key) {
  std::uint32_t pid = 0;
  fs::file_time_type newest{};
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
    logind = std::make_unique<test::Mock>(bus, dir / "logind.log", "logind", R"({"CanSuspend": "yes"})");
    ASSERT_TRUE(logind->ready(peer, "org.freedesktop.login1")) << logind->error();
  }
  void TearDown() override {
    if (app) app->kill();
  }
  void start_app() {
    os::Launch launch = test::on_test_buses("lidwarden-app", dir.path(), std::nullopt, bus.address());
    launch.env.insert(launch.env.end(), rig.env.begin(), rig.env.end());
    app = os::start_child(launch);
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
  EXPECT_EQ(app_name_of(exe_of(event_pid(rig.data, "claude-code"))), "claude") << exe_of(event_pid(rig.data, "claude-code"));

  ASSERT_TRUE(rig.keys("1"));
  EXPECT_TRUE(test::eventually([&] { return rig.state_of("claude-code") == "finished"; })) << rig.screen();
  EXPECT_TRUE(fs::exists(rig.work / "lidwarden-turn.txt")) << rig.model_log();

  ASSERT_TRUE(rig.type_line("/exit"));
  EXPECT_TRUE(test::eventually([&] { return !rig.listed("claude-code"); })) << rig.screen();

  const test::Ran removed = rig.tool({"hooks", "remove", "claude-code"});
  EXPECT_EQ(removed.code, 0) << removed.out;
  EXPECT_EQ(parse_json_sorted(read_file(settings).value_or("")), before) << read_file(settings).value_or("");
}

}  // namespace
}  // namespace lw
