// Process identity, clocks, the environment and the own executable on the real system.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "os/os.h"
#include "os/win/child_helper.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

TEST(WinProcesses, OwnStartIsStableAndMatchesWhatOthersSee) {
  auto backend = os::make_native_backend();
  os::Processes& processes = backend->os().processes;
  EXPECT_EQ(processes.own_pid(), os::current_process_id());
  const os::FileTime start = processes.own_start();
  EXPECT_NE(start, 0u);
  EXPECT_EQ(processes.own_start(), start);
  // The watchdog compares a heartbeat's start with what it reads from outside.
  EXPECT_EQ(processes.running_start(processes.own_pid()), start);
  EXPECT_EQ(os::real_running_start(0), std::nullopt);
  // Started in the past, after the Unix epoch.
  const auto now = static_cast<os::FileTime>(backend->os().clock.unix_seconds()) * 10'000'000ULL +
                   os::kUnixEpochAsFileTime;
  EXPECT_GT(start, os::kUnixEpochAsFileTime);
  EXPECT_LE(start, now + 10'000'000ULL);
}

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

const os::ProcessInfo* find(const std::vector<os::ProcessInfo>& list, std::uint32_t pid) {
  for (const auto& info : list) {
    if (info.pid == pid) return &info;
  }
  return nullptr;
}

TEST(WinProcesses, SnapshotListsUsAndAScriptRuntimeWithItsWords) {
  // A copy of this binary named like a script runtime, which is whose words are kept.
  test::TempDir dir;
  const auto node = dir / "node.exe";
  std::filesystem::copy_file(os::own_executable_path().value(), node);
  os::Launch launch;
  launch.program = node;
  launch.args = {"agent.js", "--task", "two words"};
  launch.env = {{test::kChildJobVariable, "sleep"}};
  auto child = os::start_child(launch);
  ASSERT_TRUE(child);

  auto backend = os::make_native_backend();
  os::Processes& processes = backend->os().processes;
  const auto list = processes.snapshot();
  for (const auto& info : list) EXPECT_GT(info.pid, 4u) << info.name;

  const os::ProcessInfo* us = find(list, processes.own_pid());
  ASSERT_NE(us, nullptr);
  EXPECT_EQ(us->name, "lidwarden_tests");
  EXPECT_EQ(us->path, utf8(*os::own_executable_path()));
  EXPECT_EQ(us->start, processes.own_start());
  EXPECT_TRUE(us->same_session);
  EXPECT_TRUE(us->args.empty());  // not a script runtime
  EXPECT_GT(us->cpu_time_ns, 0u);

  const os::ProcessInfo* runtime = find(list, child->pid());
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime->name, "node");
  EXPECT_EQ(runtime->parent, processes.own_pid());
  EXPECT_EQ(runtime->start, os::real_running_start(child->pid()));
  EXPECT_TRUE(runtime->same_session);
  EXPECT_EQ(runtime->path, utf8(node));
  EXPECT_EQ(runtime->args, (std::vector<std::string>{utf8(node), "agent.js", "--task", "two", "words"}));

  // Once it ended it is gone from the list, though our handle keeps it openable.
  child->kill();
  ASSERT_TRUE(child->wait(30s).has_value());
  EXPECT_EQ(find(processes.snapshot(), child->pid()), nullptr);
}

TEST(WinClock, WallClockIsUnixSecondsAndMonotonicCountsMilliseconds) {
  auto backend = os::make_native_backend();
  os::Clock& clock = backend->os().clock;
  const auto system =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_NEAR(static_cast<double>(clock.unix_seconds()), static_cast<double>(system), 5.0);

  const std::int64_t before = clock.monotonic_ms();
  std::this_thread::sleep_for(200ms);
  const std::int64_t elapsed = clock.monotonic_ms() - before;
  EXPECT_GE(elapsed, 150);
  EXPECT_LT(elapsed, 60'000);
}

TEST(WinPlatform, OwnExecutableAndDataHome) {
  const auto exe = os::own_executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "lidwarden_tests.exe");
  EXPECT_TRUE(std::filesystem::exists(*exe));

  auto backend = os::make_native_backend();
  EXPECT_EQ(os::platform_data_home(backend->os().env), std::nullopt);
  EXPECT_EQ(os::real_env(""), std::nullopt);
  // Naming threads has nothing to show under test; it must simply be harmless.
  os::set_thread_name("lidwarden-test \xe2\x9c\x93");
}

}  // namespace
}  // namespace lw
