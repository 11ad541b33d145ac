// The built app with links planted in its data directory by anything that can write
// there (an agent, say): at the temporary name of every file it writes, in place of
// config.json, and in place of the agent-events and replies folders. It runs, saves its
// files, and nothing outside the data directory is written, read or deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/file_writes.h"
#include "os/sim/sim_machine.h"
#include "support/programs.h"
#include "support/sim_claude.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PlantedLinksApp, NothingOutsideTheDataDirectoryIsWrittenReadOrDeleted) {
  test::TempDir dir;
  const fs::path data = dir / "Lidwarden";
  const fs::path outside = dir / "outside";
  const fs::path machine_file = dir / "laptop.json";
  fs::create_directories(data);
  fs::create_directories(outside / "claude");
  fs::create_directories(outside / "replies");
  os::SimMachine machine(os::default_machine());
  test::add_sim_claude(machine);
  ASSERT_FALSE(write_atomic(machine_file, to_file_text(machine.snapshot())));

  const auto put = [](const fs::path& path, const std::string& bytes) { ASSERT_FALSE(os::write_file(path, bytes, false)); };
  put(outside / "claude" / "settings.json", "{ \"permissions\": ");
  put(outside / "claude" / "session.json", R"({"agent":"claude-code","session":"s","state":"working","at":1})");
  put(outside / "config.json", R"({"mode": "off"})");
  put(outside / "replies" / "old.json", "{}");
  fs::last_write_time(outside / "replies" / "old.json", fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::create_directory_symlink(outside / "claude", data / "agent-events");
  fs::create_directory_symlink(outside / "replies", data / "replies");
  fs::create_symlink(outside / "config.json", data / "config.json");

  os::Launch launch;
  launch.program = test::built_program("lidwarden-app");
  launch.env = {{"APPDATA", path_to_utf8(dir.path())}, {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}};
  auto app = os::start_child(launch);
  ASSERT_TRUE(app);
  // Links at the temporary name of every file it writes, now that its process id is known.
  const std::string pid = std::to_string(app->pid());
  for (const char* stem : {"config", "restore", "touched", "stats", "runtime", "learned", "safety", "remote",
                           "hold", "alive", "icon", "auto-approve"}) {
    const std::string victim = std::string("victim-") + stem;
    put(outside / victim, "outside");
    fs::create_symlink(outside / victim, data / (std::string(stem) + ".tmp" + pid));
  }
  // What everything outside holds now.
  const auto outside_now = [&] {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
      all += fs::relative(entry.path(), outside).string() + "=" + read_file(entry.path()).value_or("<folder>") + ";";
    }
    return all;
  };
  // The approval journal's own temporary name.
  put(outside / "victim-journal", "outside");
  fs::create_symlink(outside / "victim-journal", data / ("auto-approve.lidwarden-tmp" + pid));
  const std::string before = outside_now();

  // Requests that make it write its records: a hold (runtime.json, restore.json, hold) and
  // a change of mode (config.json). Their replies have nowhere to go.
  fs::create_directories(data / "requests");
  put(data / "requests" / "a.tmp", R"({"cmd":"hold","args":{"minutes":5}})");
  fs::rename(data / "requests" / "a.tmp", data / "requests" / "a.json");
  put(data / "requests" / "b.tmp", R"({"cmd":"mode","args":{"mode":"always"}})");
  fs::rename(data / "requests" / "b.tmp", data / "requests" / "b.json");
  const auto written = [&] {
    return fs::is_regular_file(fs::symlink_status(data / "runtime.json")) &&
           fs::is_regular_file(fs::symlink_status(data / "hold")) &&
           fs::is_regular_file(fs::symlink_status(data / "config.json")) &&
           read_file(data / "config.json").value_or("").find("\"mode\": \"on\"") != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!written() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(written());
  std::this_thread::sleep_for(3s);  // a few ticks: alive, the agent-events folder, replies clean-up
  EXPECT_FALSE(app->wait(0ms).has_value()) << "the app stopped";
  app->kill();

  EXPECT_EQ(outside_now(), before);
  for (const char* name : {"alive", "restore.json", "runtime.json", "hold", "config.json"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data / name))) << name;
  }
  // The text behind the config.json link was not taken for the person's settings, nor
  // copied anywhere.
  for (const auto& entry : fs::directory_iterator(data)) {
    EXPECT_FALSE(path_to_utf8(entry.path().filename()).starts_with("config.broken-")) << entry.path();
  }
}

}  // namespace
}  // namespace lw
