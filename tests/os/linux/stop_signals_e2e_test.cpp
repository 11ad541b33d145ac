// A polite stop of the built app, as a service manager, a logout or Ctrl+C in a terminal
// sends it, runs the same quit as the menu: every power setting goes back.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json_file.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/sim_claude.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

// One simulated laptop with Claude Code on it, and the app running against it.
struct Laptop {
  Laptop() {
    EXPECT_FALSE(write_atomic(machine_file, to_file_text(os::default_machine())));
    machine = std::make_unique<os::SimMachine>(machine_file);
    test::add_sim_claude(*machine);
    plans_before = machine->snapshot()["power"]["plans"].dump();
    os::Launch launch;
    launch.program = test::built_program("lidwarden-app");
    launch.env = {{"APPDATA", dir.path().string()}, {"LIDWARDEN_MACHINE", machine_file.string()}};
    app = os::start_child(launch, &error);
  }
  std::string lid_action() {
    const auto s = machine->snapshot()["power"]["plans"][0]["settings"]["lid_close_action"];
    return "[" + s["ac"].dump() + "," + s["dc"].dump() + "]";
  }
  bool keeping_awake() { return std::filesystem::exists(data / "hold") && lid_action() == "[0,0]"; }
  // Claude Code gains a quarter second of CPU time, so the app sees it work.
  void work() {
    machine->change([](OrderedJson& m) {
      for (auto& p : m["processes"]) {
        if (p["pid"] == test::kSimClaudePid) p["cpu_ns"] = p["cpu_ns"].get<std::uint64_t>() + 250'000'000;
      }
    });
  }

  test::TempDir dir;
  std::filesystem::path machine_file = dir.path() / "laptop.json";
  std::filesystem::path data = dir.path() / "Lidwarden";
  std::unique_ptr<os::SimMachine> machine;
  std::string plans_before;
  std::unique_ptr<os::Child> app;
  std::string error;  // why the app could not be started
};

TEST(StopSignals, EachPoliteStopPutsEverythingBackAndEndsWithZero) {
  const struct {
    const char* name;
    std::vector<int> signals;
  } cases[] = {
      {"SIGTERM", {SIGTERM}},
      {"SIGINT", {SIGINT}},
      {"SIGHUP", {SIGHUP}},
      // The second arrives while the first one's put-back runs.
      {"SIGTERM twice", {SIGTERM, SIGTERM}},
  };
  // The apps run side by side: each one takes seconds to start keeping awake.
  std::vector<std::unique_ptr<Laptop>> laptops;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    laptops.push_back(std::make_unique<Laptop>());
    ASSERT_TRUE(laptops.back()->app) << laptops.back()->error;
  }
  const auto all_awake = [&] {
    for (auto& laptop : laptops) {
      if (!laptop->keeping_awake()) return false;
    }
    return true;
  };
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!all_awake() && std::chrono::steady_clock::now() < give_up) {
    for (auto& laptop : laptops) laptop->work();
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(all_awake());

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (int sig : cases[i].signals) ASSERT_EQ(::kill(static_cast<pid_t>(laptops[i]->app->pid()), sig), 0);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    Laptop& laptop = *laptops[i];
    EXPECT_EQ(laptop.app->wait(30s), 0);
    EXPECT_EQ(laptop.lid_action(), "[1,1]");
    EXPECT_EQ(laptop.machine->snapshot()["power"]["plans"].dump(), laptop.plans_before);
    EXPECT_TRUE(laptop.machine->snapshot()["power_requests"]["held"].empty());
    EXPECT_FALSE(std::filesystem::exists(laptop.data / "hold"));
    EXPECT_FALSE(std::filesystem::exists(laptop.data / "restore.json"));
  }
}

}  // namespace
}  // namespace lw
