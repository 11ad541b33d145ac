// The main job, end to end: the built app keeps a simulated laptop awake while a Claude
// Code process works, lets it sleep once the work stops, and a crash in between is
// cleaned up by the watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json_file.h"
#include "os/sim/sim_machine.h"
#include "settings/config.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/sim_claude.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

class KeepAwakeApp : public ::testing::Test {
 protected:
  KeepAwakeApp() {
    OrderedJson m = os::default_machine();
    EXPECT_FALSE(write_atomic(machine_file, to_file_text(m)));
    machine = std::make_unique<os::SimMachine>(machine_file);
    test::add_sim_claude(*machine);
    plans_before = machine->snapshot()["power"]["plans"].dump();
  }
  ~KeepAwakeApp() override {
    if (app) app->kill();
  }
  std::unique_ptr<os::Child> start_app(std::vector<std::string> args = {}) {
    os::Launch l;
    l.program = test::built_program("lidwarden-app");
    l.args = std::move(args);
    l.env = {{"APPDATA", dir.path().string()}, {"LIDWARDEN_MACHINE", machine_file.string()}};
    l.capture_output = true;
    return os::start_child(l);
  }
  // Keeps the Claude process busy (half a core) while waiting for `ready`.
  template <typename F>
  bool wait_for(F ready, bool busy, std::chrono::seconds limit = 30s) {
    return test::wait_while_working(*machine, test::kSimClaudePid, ready, busy, 500ms, limit);
  }
  std::string lid_action() {
    const auto s = machine->snapshot()["power"]["plans"][0]["settings"]["lid_close_action"];
    return "[" + s["ac"].dump() + "," + s["dc"].dump() + "]";
  }
  bool request_held() { return !machine->snapshot()["power_requests"]["held"].empty(); }

  test::TempDir dir;
  std::filesystem::path machine_file = dir.path() / "laptop.json";
  std::filesystem::path data = dir.path() / "Lidwarden";
  std::unique_ptr<os::SimMachine> machine;
  std::unique_ptr<os::Child> app;
  std::string plans_before;
};

TEST_F(KeepAwakeApp, AwakeWhileClaudeWorksAsleepAfterTheQuietMinutes) {
  app = start_app();
  ASSERT_TRUE(app);
  // The marker is the app's last step of starting to keep awake.
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(data / "hold"); }, true));
  EXPECT_TRUE(request_held());
  EXPECT_EQ(lid_action(), "[0,0]");
  const OrderedJson held = machine->snapshot()["power_requests"]["held"];
  EXPECT_EQ(held[0]["reason"], "Lidwarden: Claude Code is working");
  EXPECT_TRUE(std::filesystem::exists(data / "restore.json"));

  // The work stops; five quiet minutes pass in a moment.
  machine->advance_seconds(6 * 60);
  // Deleting the marker is the last step of the put-back.
  ASSERT_TRUE(wait_for([&] { return !std::filesystem::exists(data / "hold"); }, false));
  EXPECT_FALSE(request_held());
  EXPECT_EQ(lid_action(), "[1,1]");
  EXPECT_FALSE(std::filesystem::exists(data / "restore.json"));
}

TEST_F(KeepAwakeApp, ACrashWhileAwakeIsCleanedUpByTheWatchdog) {
  app = start_app();
  ASSERT_TRUE(app);
  ASSERT_TRUE(wait_for([&] { return lid_action() == "[0,0]" && std::filesystem::exists(data / "hold"); }, true));
  app->kill();
  ASSERT_TRUE(app->wait(10s).has_value());
  EXPECT_EQ(lid_action(), "[0,0]");  // left changed by the dead instance

  auto watchdog = start_app({"watchdog"});
  ASSERT_TRUE(watchdog);
  EXPECT_EQ(watchdog->wait(60s), 0);
  EXPECT_EQ(watchdog->output(), "restored\n");
  EXPECT_EQ(machine->snapshot()["power"]["plans"].dump(), plans_before);
  EXPECT_FALSE(std::filesystem::exists(data / "restore.json"));
  EXPECT_FALSE(std::filesystem::exists(data / "hold"));
}

TEST_F(KeepAwakeApp, ALidClosedSessionIsRecordedAndAnnouncedOnce) {
  // An hour's quiet time, so the agent still counts after the clock jumps 40 minutes.
  Config config;
  config.quiet_minutes = 60;
  std::filesystem::create_directories(data);
  ASSERT_FALSE(write_atomic(data / "config.json", config_text(config)));
  app = start_app();
  ASSERT_TRUE(app);
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(data / "hold"); }, true));
  machine->set_lid_closed(true);
  // The session starts at the tick that sees the lid shut; give it one.
  ASSERT_TRUE(wait_for([&] { return machine->snapshot()["lid"]["state"] == "closed"; }, true));
  std::this_thread::sleep_for(2500ms);
  machine->advance_seconds(40 * 60);
  std::this_thread::sleep_for(2500ms);
  machine->set_lid_closed(false);
  const auto shown = [&] { return machine->snapshot()["notifications"]["shown"]; };
  ASSERT_TRUE(wait_for([&] { return !shown().empty(); }, true));
  std::this_thread::sleep_for(2500ms);  // and nothing more after it
  const OrderedJson list = shown();
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["app_id"], "Lidwarden.App");
  EXPECT_EQ(list[0]["title"], "While the lid was closed");
  EXPECT_EQ(list[0]["body"], "Claude Code · Stayed awake 40 min · used 0%");

  const auto stats = parse_json(read_file(data / "stats.json").value_or(""));
  ASSERT_TRUE(stats);
  ASSERT_EQ((*stats)["sessions"].size(), 1u);
  const auto& session = (*stats)["sessions"][0];
  EXPECT_EQ(session["agent"], "Claude Code");
  EXPECT_EQ(session["start_percent"], 80);
  EXPECT_EQ(session["end_percent"], 80);
  EXPECT_EQ(session["slept"], false);
  EXPECT_GE(session["closed_minutes"].get<double>(), 40.0);
  EXPECT_LT(session["closed_minutes"].get<double>(), 41.0);

  // The picture was drawn for that notification; the next one leaves it alone.
  ASSERT_TRUE(std::filesystem::exists(data / "icon.png"));
  ASSERT_FALSE(write_atomic(data / "icon.png", "replaced"));
  machine->set_lid_closed(true);
  std::this_thread::sleep_for(2500ms);
  machine->advance_seconds(60);
  std::this_thread::sleep_for(2500ms);
  machine->set_lid_closed(false);
  ASSERT_TRUE(wait_for([&] { return shown().size() == 2; }, true));
  EXPECT_EQ(read_file(data / "icon.png"), "replaced");
}

}  // namespace
}  // namespace lw
