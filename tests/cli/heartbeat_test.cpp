// Telling from the heartbeat `alive` that no app runs, before any request is written.
#include <gtest/gtest.h>

#include <chrono>

#include "cli/heartbeat.h"
#include "power/markers.h"
#include "settings/files.h"
#include "support/temp_dir.h"

namespace lw::cli {
namespace {

using namespace std::chrono_literals;

TEST(CliHeartbeat, AnOrphanedOrUncheckableStaleHeartbeatShowsTheAppGone) {
  // pid 4242 runs with start 777; nothing else runs.
  const RunningStart running = [](std::uint32_t pid) -> std::optional<os::FileTime> {
    if (pid == 4242) return 777;
    return std::nullopt;
  };
  struct Case {
    const char* text;
    std::int64_t age;
    bool gone;
  };
  const std::vector<Case> cases = {
      {"1750000000 4242 777", 0, false},
      {"1750000000 4242 777", 10, false},
      {"1750000000 4242 777", 11, false},       // its own process runs: it may have just woken
      {"1750000000 4343 777", 11, true},
      {"1750000000 4242 0", 11, true},          // five missed ticks and nothing else to go by
      {"1750000000", 11, true},
      {"1750000000 4343 777", 0, true},         // its process has ended
      {"1750000000 4242 778", 0, true},         // the pid now belongs to another process
      {"1750000000 4242 0", 0, false},          // start unknown: the running pid has to do
      {"1750000000 4343 0", 0, true},
      {"99999999999 4242 777", 0, false},       // the app's own clock (simulated) is not looked at
      {"1750000000", 0, false},                 // not the app's form: the request decides
      {"x 4242 y", 0, false},
      {"1750000000 99999999999 777", 0, false},
      {"", 3, false},
      {"", 60, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " age " + std::to_string(c.age));
    EXPECT_EQ(heartbeat_shows_app_gone(c.text, c.age, running), c.gone);
  }
}

class CliHeartbeatFile : public ::testing::Test {
 protected:
  void write_alive(std::int64_t unix_seconds) {
    const auto pid = os::current_process_id();
    std::filesystem::create_directories(data);
    write_heartbeat(data, unix_seconds, pid, os::real_running_start(pid).value_or(0));
  }
  std::int64_t real_now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  test::TempDir dir;
  std::filesystem::path data = dir.path() / "Lidwarden";
};

TEST_F(CliHeartbeatFile, AMissingHeartbeatShowsTheAppGoneAndCreatesNothing) {
  EXPECT_TRUE(app_gone(data));
  EXPECT_FALSE(std::filesystem::exists(data));
  std::filesystem::create_directories(data);
  EXPECT_TRUE(app_gone(data));
  EXPECT_TRUE(std::filesystem::is_empty(data));
}

TEST_F(CliHeartbeatFile, TheFilesTimeDecidesNotTheTimeWrittenInIt) {
  // A simulated laptop a day ahead writes its own clock into the heartbeat.
  write_alive(real_now() + 86400);
  EXPECT_FALSE(app_gone(data));
  write_alive(real_now() - 86400);
  EXPECT_FALSE(app_gone(data));

  // Stale, but written by a process that still runs (this one): the wait decides.
  const auto alive = data / kAliveFile;
  std::filesystem::last_write_time(alive, std::filesystem::last_write_time(alive) - 60s);
  EXPECT_FALSE(app_gone(data));
  // An older heartbeat with no process in it goes by the file's age alone, whatever
  // time it holds.
  for (const std::int64_t written : {real_now(), real_now() + 86400}) {
    SCOPED_TRACE(written);
    ASSERT_FALSE(write_atomic(alive, std::to_string(written)));
    EXPECT_FALSE(app_gone(data));
    std::filesystem::last_write_time(alive, std::filesystem::last_write_time(alive) - 60s);
    EXPECT_TRUE(app_gone(data));
  }
}

TEST_F(CliHeartbeatFile, AHeartbeatNamingAnEndedProcessShowsTheAppGone) {
  std::filesystem::create_directories(data);
  write_heartbeat(data, real_now(), 0, 1);  // no process has pid 0
  EXPECT_TRUE(app_gone(data));
  // Our pid, but started at another time: an ended app whose pid was given out again.
  write_heartbeat(data, real_now(), os::current_process_id(), 1);
  EXPECT_TRUE(app_gone(data));
}

}  // namespace
}  // namespace lw::cli
