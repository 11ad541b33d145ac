// The companion tool and its MCP server against the built app running on a simulated
// laptop: what a person or an agent sees when both are really running.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

class CliWithApp : public ::testing::Test {
 protected:
  CliWithApp() {
    EXPECT_FALSE(write_atomic(machine_file, to_file_text(os::default_machine())));
    machine = std::make_unique<os::SimMachine>(machine_file);
  }
  ~CliWithApp() override {
    if (app) app->kill();
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
    return {{"APPDATA", path_to_utf8(dir.path())}, {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}};
  }
  void start_app() {
    os::Launch l;
    l.program = test::built_program("lidwarden-app");
    l.env = env();
    l.capture_output = true;
    app = os::start_child(l);
    ASSERT_TRUE(app);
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
    ToolRun run;
    if (!child) {
      ADD_FAILURE() << error;
      return run;
    }
    run.code = child->wait(60s).value_or(-1);
    run.out = child->output();
    run.err = child->error_output();
    return run;
  }
  // The app's status reply, asked for until the app answers: until its first tick has
  // written the heartbeat, the tool rightly says it isn't running.
  Json status_json() {
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < give_up) {
      const ToolRun run = lidwarden({"status", "--json", "--timeout", "10"});
      if (run.code == 0) return Json::parse(run.out);
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the app never answered";
    return Json::object();
  }

  test::TempDir dir;
  std::filesystem::path machine_file = dir.path() / "laptop.json";
  std::filesystem::path data = dir.path() / "Lidwarden";
  std::unique_ptr<os::SimMachine> machine;
  std::unique_ptr<os::Child> app;
};

TEST_F(CliWithApp, StatusSetAndQuitAgainstTheRunningApp) {
  start_app();
  const Json status = status_json();
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["mode"], "auto");
  EXPECT_EQ(status["has_lid"], true);
  EXPECT_EQ(status["lid_closed"], false);
  EXPECT_EQ(status["keeping_awake"], false);
  EXPECT_EQ(status["holds"], Json::array());
  const std::string headline = status["status"].get<std::string>();
  EXPECT_FALSE(headline.empty());

  // The readable form leads with the same headline and the mode line.
  ToolRun run = lidwarden({"status"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), headline);
  EXPECT_NE(run.out.find("\nMode: auto · Preset: " + status["preset"].get<std::string>() + " · Lid: open\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");

  run = lidwarden({"set", "quiet_minutes", "7"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "quiet_minutes set to 7.");
  auto config = parse_json_sorted(read_file(data / "config.json").value_or(""));
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["quietMinutes"], 7);

  // What the app stored, not what was typed.
  run = lidwarden({"set", "quiet_minutes", "500"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "quiet_minutes set to 240, not 500: the most it allows is 240.");
  run = lidwarden({"set", "battery_floor", "95"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "battery_floor set to 80, not 95: the most it allows is 80.");
  config = parse_json_sorted(read_file(data / "config.json").value_or(""));
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["quietMinutes"], 240);
  EXPECT_EQ((*config)["batteryFloor"], 80);

  run = lidwarden({"set", "battery_floor", "banana"});
  EXPECT_EQ(run.code, 3);
  EXPECT_NE(run.err.find("battery_floor needs"), std::string::npos) << run.err;

  run = lidwarden({"quit"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(app->wait(30s), 0);
  app.reset();

  // Its heartbeat names a process that has ended: the tool says so without writing a
  // request (and without waiting out its time limit, as bench/status_not_running.sh shows).
  std::filesystem::remove_all(data / "requests");
  run = lidwarden({"status", "--timeout", "5"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Lidwarden isn't running\n");
  EXPECT_FALSE(std::filesystem::exists(data / "requests"));
}

TEST_F(CliWithApp, AKilledAppIsNotRunningAndGetsNoRequest) {
  start_app();
  (void)status_json();
  app->kill();
  (void)app->wait(30s);
  app.reset();
  // Its heartbeat stays behind, naming the ended process.
  ASSERT_TRUE(std::filesystem::exists(data / "alive"));
  std::filesystem::remove_all(data / "requests");
  const ToolRun run = lidwarden({"hold", "--timeout", "5"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Lidwarden isn't running\n");
  EXPECT_FALSE(std::filesystem::exists(data / "requests"));
}

TEST_F(CliWithApp, ALinkedRequestIsDeletedAndWhatItPointsAtIsNeverRun) {
  if (test::built_program("lidwarden").extension() == ".exe") {
    GTEST_SKIP() << "wine shows a Unix link as the file it points at";
  }
  start_app();
  (void)status_json();  // the app is serving its folder
  // A quit request outside the folder: following the link would end the app.
  const auto outside = dir.path() / "outside.json";
  ASSERT_FALSE(os::write_file(outside, R"({"id":"sneaky1","cmd":"quit"})", false));
  const auto tmp = data / "requests" / "sneaky1.tmp";
  std::filesystem::create_symlink(outside, tmp);
  std::filesystem::rename(tmp, data / "requests" / "sneaky1.json");

  // A later genuine request is answered, so the link has been dealt with by then.
  EXPECT_EQ(status_json()["ok"], true);
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data / "requests" / "sneaky1.json", ec)));
  EXPECT_FALSE(std::filesystem::exists(data / "replies" / "sneaky1.json"));
  EXPECT_EQ(read_file(outside), R"({"id":"sneaky1","cmd":"quit"})");
  EXPECT_FALSE(app->wait(0ms).has_value());  // still running
}

TEST_F(CliWithApp, TheOfficialSdkClientDrivesTheRunningApp) {
  std::string skip;
  auto launch = test::mcp_client_launch(skip);
  if (!launch) GTEST_SKIP() << skip;
  start_app();
  (void)status_json();
  launch->env = env();
  launch->env.emplace_back("LIDWARDEN_BIN", path_to_utf8(test::built_program("lidwarden")));
  std::string error;
  auto client = os::start_child(*launch, &error);
  ASSERT_TRUE(client) << error;
  const auto code = client->wait(120s);
  if (!code) client->kill();
  EXPECT_EQ(code.value_or(-1), 0) << client->output() << client->error_output();
  const auto config = parse_json_sorted(read_file(data / "config.json").value_or(""));
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["quietMinutes"], 10);
  // The holds the client asked for with minutes "ten", -3 and an unknown argument were
  // never made: not in the running app, nor in what it keeps across restarts.
  EXPECT_EQ(status_json()["holds"], Json::array());
  const auto runtime = parse_json_sorted(read_file(data / "runtime.json").value_or("{}"));
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->value("holds", Json::array()), Json::array());
}

TEST_F(CliWithApp, AClockFarAheadStillAnswersAndHoldsCountOnTheAppsClock) {
  // Two hours ahead of the real clock, as a walk through a long night would leave it.
  machine->change([](OrderedJson& m) { m["clock"]["offset_seconds"] = 7200; });
  start_app();
  EXPECT_EQ(status_json()["ok"], true);
  const ToolRun run = lidwarden({"hold", "--minutes", "30", "--reason", "Night build"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Night build · until "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" (in 30 min)"), std::string::npos) << run.out;
  EXPECT_EQ(lidwarden({"quit"}).code, 0);
  EXPECT_EQ(app->wait(30s), std::optional<int>(0));
}

}  // namespace
}  // namespace lw
