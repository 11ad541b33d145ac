// Claude Code's hooks, end to end: `lidwarden hooks install` writes them into a person's
// settings, a process named claude runs the installed commands as Claude Code would, and
// the built app on a simulated laptop with the lid shut announces the approval request
// once, stays awake while the agent waits, and lets the laptop go once it has finished.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/sim/sim_machine.h"
#include "settings/config.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/sim_claude.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

class HooksWithApp : public ::testing::Test {
 protected:
  // The clock stands still, so the app ticks only when the test moves it.
  static constexpr std::int64_t kStart = 1'760'000'000;

  HooksWithApp() {
    OrderedJson m = os::default_machine();
    m["clock"]["fixed_unix"] = kStart;
    m["lid"]["state"] = "closed";
    m["lid"]["reported"] = "closed";
    EXPECT_FALSE(write_atomic(machine_file, to_file_text(m)));
    machine = std::make_unique<os::SimMachine>(machine_file);
    test::add_sim_claude(*machine);
  }
  ~HooksWithApp() override {
    if (app) {
      app->kill();
      app->wait(10s);
    }
  }

  // The app, the tool and the agent share one data directory and one home.
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
    return {{"APPDATA", path_to_utf8(dir.path())},
            {"HOME", path_to_utf8(home)},
            {"USERPROFILE", path_to_utf8(home)},
            {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}};
  }
  static ToolRun finish(std::unique_ptr<os::Child> child, const std::string& error) {
    ToolRun run;
    if (!child) {
      ADD_FAILURE() << error;
      return run;
    }
    run.code = child->wait(60s).value_or(-1);
    if (run.code == -1) child->kill();
    run.out = child->output();
    run.err = child->error_output();
    return run;
  }
  ToolRun lidwarden(std::vector<std::string> args) {
    os::Launch launch;
    launch.program = test::built_program("lidwarden");
    launch.args = std::move(args);
    launch.env = env();
    launch.capture_output = true;
    launch.capture_errors = true;
    std::string error;
    auto child = os::start_child(launch, &error);
    return finish(std::move(child), error);
  }
  // A copy of the system shell named claude runs a hook command from the settings file,
  // with the JSON Claude Code pipes into it.
  ToolRun run_as_claude(const std::string& command, const std::string& input) {
    const fs::path claude = dir.path() / "claude";
    if (!fs::exists(claude)) {
      fs::copy_file(fs::canonical("/bin/sh"), claude);
      fs::permissions(claude, fs::perms::owner_all);
    }
    os::Launch launch;
    launch.program = claude;
    launch.args = {"-c", "printf '%s' \"$IN\" | " + command};
    launch.env = env();
    launch.env.emplace_back("IN", input);
    launch.capture_output = true;
    launch.capture_errors = true;
    std::string error;
    auto child = os::start_child(launch, &error);
    return finish(std::move(child), error);
  }
  template <typename F>
  static bool wait_until(F ready, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return ready();
  }
  // The simulated time of the app's last tick, from its heartbeat.
  std::int64_t heartbeat_time() {
    const std::string text = read_file(data / "alive").value_or("");
    return std::strtoll(text.c_str(), nullptr, 10);
  }
  Json status() {
    const ToolRun run = lidwarden({"status", "--json", "--timeout", "30"});
    EXPECT_EQ(run.code, 0) << run.err;
    return parse_json_sorted(run.out).value_or(Json::object());
  }
  // Moves the clock on and waits for the tick that sees it. The status reply that follows
  // is served after that tick's work, its notifications included, is done.
  Json pass(int seconds) {
    machine->advance_seconds(seconds);
    now += seconds;
    EXPECT_TRUE(wait_until([&] { return heartbeat_time() == now; })) << "no tick at " << now;
    return status();
  }
  Json panel_agents() {
    const ToolRun run = lidwarden({"panel", "--json", "--timeout", "30"});
    EXPECT_EQ(run.code, 0) << run.err;
    const auto reply = parse_json_sorted(run.out);
    return reply ? (*reply)["agents"] : Json();
  }
  OrderedJson shown() { return machine->snapshot()["notifications"]["shown"]; }
  std::vector<std::string> shown_titles() {
    std::vector<std::string> titles;
    for (const auto& n : shown()) titles.push_back(n["title"].get<std::string>());
    return titles;
  }
  std::string body_of(const std::string& title) {
    for (const auto& n : shown()) {
      if (n["title"] == title) return n["body"].get<std::string>();
    }
    return "";
  }
  std::string lid_action() {
    const auto s = machine->snapshot()["power"]["plans"][0]["settings"]["lid_close_action"];
    return "[" + s["ac"].dump() + "," + s["dc"].dump() + "]";
  }
  OrderedJson held_requests() { return machine->snapshot()["power_requests"]["held"]; }

  test::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path machine_file = dir.path() / "laptop.json";
  fs::path data = dir.path() / "Lidwarden";
  std::unique_ptr<os::SimMachine> machine;
  std::unique_ptr<os::Child> app;
  std::int64_t now = kStart;
};

// On a simulated laptop the tool finds the person's home where the app does, in the
// machine file's environment: the real home is never written.
TEST_F(HooksWithApp, OnASimulatedLaptopTheHooksGoToItsHomeNotTheRealOne) {
  const fs::path real_home = dir.path() / "real-home";
  fs::create_directories(real_home);
  machine->set_env("USERPROFILE", path_to_utf8(home));
  os::Launch launch;
  launch.program = test::built_program("lidwarden");
  launch.args = {"hooks", "install", "claude-code"};
  launch.env = {{"APPDATA", path_to_utf8(dir.path())},
                {"HOME", path_to_utf8(real_home)},
                {"USERPROFILE", path_to_utf8(real_home)},
                {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}};
  launch.capture_output = true;
  launch.capture_errors = true;
  std::string error;
  const ToolRun run = finish(os::start_child(launch, &error), error);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(fs::exists(real_home / ".claude"));
  const auto settings = parse_json(read_file(home / ".claude" / "settings.json").value_or(""));
  ASSERT_TRUE(settings) << run.out << run.err;
  EXPECT_TRUE((*settings)["hooks"].contains("PreToolUse"));
}

TEST_F(HooksWithApp, WaitingIsAnnouncedOnceAndFinishedLetsTheLaptopSleep) {
  if (test::built_program("lidwarden").extension() == ".exe" || !fs::exists("/bin/sh")) {
    GTEST_SKIP() << "starts a Unix shell under another name";
  }

  // The hooks go into the temporary home's Claude Code settings, each one running the
  // built tool by its absolute path.
  const fs::path settings = home / ".claude" / "settings.json";
  ToolRun run = lidwarden({"hooks", "install"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Installed the Claude Code hooks in " + path_to_utf8(settings));
  const auto doc = parse_json_strict(read_file(settings).value_or(""));
  ASSERT_TRUE(doc && doc->is_object()) << read_file(settings).value_or("(missing)");
  const std::string tool = "\"" + path_to_utf8(fs::canonical(test::built_program("lidwarden"))) + "\"";
  std::map<std::string, std::string> command_of;  // event name to its command
  ASSERT_TRUE(doc->contains("hooks"));
  for (const auto& [event, groups] : (*doc)["hooks"].items()) {
    for (const auto& group : groups) {
      for (const auto& hook : group["hooks"]) {
        SCOPED_TRACE(event);
        const std::string command = hook["command"].get<std::string>();
        const std::string head = tool + " hook claude-code ";
        ASSERT_EQ(command.rfind(head, 0), 0u) << command;
        const std::string state = command.substr(head.size());
        EXPECT_TRUE(state == "idle" || state == "working" || state == "waiting" || state == "finished") << command;
        command_of[event] = command;
      }
    }
  }
  ASSERT_EQ(command_of["Notification"], tool + " hook claude-code waiting");
  ASSERT_EQ(command_of["Stop"], tool + " hook claude-code finished");

  // The app watches a simulated laptop with its lid shut and Claude Code running; the
  // quiet time is the shortest there is.
  Config config;
  config.quiet_minutes = 1;
  fs::create_directories(data);
  ASSERT_FALSE(write_atomic(data / "config.json", config_text(config)));
  os::Launch launch;
  launch.program = test::built_program("lidwarden-app");
  launch.env = env();
  launch.capture_output = true;
  app = os::start_child(launch);
  ASSERT_TRUE(app);
  ASSERT_TRUE(wait_until([&] { return heartbeat_time() == kStart; }));
  EXPECT_EQ(status()["keeping_awake"], false);

  // Claude Code asks for approval. The hook finds no agent process among the simulated
  // laptop's processes, so the event goes by session, and the app takes it for the
  // Claude Code it sees.
  run = run_as_claude(command_of["Notification"], R"({"session_id":"s-1","hook_event_name":"Notification"})");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> events;
  for (const auto& entry : fs::directory_iterator(data / "agent-events")) events.push_back(path_to_utf8(entry.path().filename()));
  EXPECT_EQ(events, std::vector<std::string>{"claude-code-session-s-1.json"});

  // The next tick announces it and keeps the laptop awake for it.
  Json st = pass(2);
  EXPECT_EQ(shown_titles(), std::vector<std::string>{"Claude Code is waiting for you"});
  EXPECT_EQ(body_of("Claude Code is waiting for you"), "It asked for your approval. It stays awake for up to 30 min.");
  EXPECT_EQ(st["status"], "Keeps working · Claude Code is waiting for you");
  EXPECT_EQ(st["keeping_awake"], true);
  EXPECT_EQ(st["lid_closed"], true);
  Json agents = panel_agents();
  ASSERT_EQ(agents.size(), 1u) << agents.dump();
  EXPECT_EQ(agents[0]["id"], "claude-code");
  EXPECT_EQ(agents[0]["state"], "waiting");
  ASSERT_EQ(held_requests().size(), 1u);
  EXPECT_EQ(held_requests()[0]["reason"], "Lidwarden: Claude Code is waiting for you");
  EXPECT_EQ(lid_action(), "[0,0]");

  // Three minutes of waiting, well past the quiet minute: every tick reads the event
  // again, nothing is announced twice, and the laptop stays awake.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    st = pass(36);
    EXPECT_EQ(st["status"], "Keeps working · Claude Code is waiting for you");
  }
  EXPECT_EQ(shown_titles(), std::vector<std::string>{"Claude Code is waiting for you"});
  EXPECT_EQ(held_requests().size(), 1u);
  EXPECT_EQ(lid_action(), "[0,0]");

  // Claude Code stops. The quiet minute counts from the hook's time; the laptop is
  // let go after it, and the done notification comes two minutes after the last work.
  run = run_as_claude(command_of["Stop"], R"({"session_id":"s-1","hook_event_name":"Stop"})");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  pass(2);
  agents = panel_agents();
  ASSERT_EQ(agents.size(), 1u) << agents.dump();
  EXPECT_EQ(agents[0]["state"], "finished");
  st = pass(40);  // 42 s after it stopped
  EXPECT_EQ(st["keeping_awake"], true) << "released before the quiet minute passed";
  st = pass(40);  // 82 s after it stopped
  EXPECT_EQ(st["keeping_awake"], false);
  EXPECT_EQ(held_requests(), OrderedJson::array());
  EXPECT_EQ(lid_action(), "[1,1]");
  EXPECT_FALSE(fs::exists(data / "restore.json"));
  EXPECT_EQ(shown_titles(), std::vector<std::string>{"Claude Code is waiting for you"});
  pass(40);  // 122 s after it stopped
  EXPECT_EQ(shown_titles(), (std::vector<std::string>{"Claude Code is waiting for you", "Claude Code finished"}));
  // Busy from the tick that read the request to the moment it stopped: three minutes.
  EXPECT_EQ(body_of("Claude Code finished"), "Busy for 3 min with the lid closed · battery 80%");
}

}  // namespace
}  // namespace lw
