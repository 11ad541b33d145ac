// Slowing and pausing a real child process.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/paths.h"
#include "os/process_control.h"
#include "os/win/child_helper.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

// The child's priority class as anyone else reads it; 0 when it cannot be read.
DWORD priority_class(std::uint32_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return 0;
  const DWORD priority = ::GetPriorityClass(process);
  ::CloseHandle(process);
  return priority;
}

TEST(WinProcessControl, SlowSetsIdleAndUnslowPutsTheClassBack) {
  auto child = test::start_helper("sleep");
  ASSERT_TRUE(child);
  const std::uint32_t pid = child->pid();
  const auto start = os::real_running_start(pid);
  ASSERT_TRUE(start);
  os::ProcessControl& control = os::native_process_control();
  ASSERT_EQ(priority_class(pid), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));

  // Another process now holding the pid, or our own record gone wrong: nothing happens.
  EXPECT_EQ(control.slow(pid, *start + 1), std::nullopt);
  EXPECT_EQ(priority_class(pid), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  ASSERT_EQ(control.slow(pid, *start), NORMAL_PRIORITY_CLASS);
  EXPECT_EQ(priority_class(pid), static_cast<DWORD>(IDLE_PRIORITY_CLASS));
  EXPECT_FALSE(control.unslow(pid, *start + 1, NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(priority_class(pid), static_cast<DWORD>(IDLE_PRIORITY_CLASS));

  const struct {
    std::int64_t previous;
    DWORD expected;
  } cases[] = {
      {NORMAL_PRIORITY_CLASS, NORMAL_PRIORITY_CLASS},
      {BELOW_NORMAL_PRIORITY_CLASS, BELOW_NORMAL_PRIORITY_CLASS},
      // No class at all, as a damaged record could hold: back to normal.
      {-9223372036854775807LL, NORMAL_PRIORITY_CLASS},
      {0, NORMAL_PRIORITY_CLASS},
      {4294967296LL, NORMAL_PRIORITY_CLASS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previous);
    ASSERT_TRUE(control.slow(pid, *start).has_value());
    ASSERT_EQ(priority_class(pid), static_cast<DWORD>(IDLE_PRIORITY_CLASS));
    EXPECT_TRUE(control.unslow(pid, *start, c.previous));
    EXPECT_EQ(priority_class(pid), c.expected);
  }
  // A class the person picked after the slowing stays: only what is still ours goes back.
  {
    ASSERT_TRUE(control.slow(pid, *start).has_value());
    HANDLE process = ::OpenProcess(PROCESS_SET_INFORMATION, FALSE, pid);
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(::SetPriorityClass(process, ABOVE_NORMAL_PRIORITY_CLASS));
    ::CloseHandle(process);
    EXPECT_TRUE(control.unslow(pid, *start, NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(priority_class(pid), static_cast<DWORD>(ABOVE_NORMAL_PRIORITY_CLASS));
  }

  EXPECT_EQ(control.image_path(pid), path_to_utf8(*os::own_executable_path()));

  // The system's own processes and this one are never touched.
  const DWORD own_class = ::GetPriorityClass(::GetCurrentProcess());
  for (const std::uint32_t refused : {0u, 4u, static_cast<std::uint32_t>(::GetCurrentProcessId())}) {
    SCOPED_TRACE(refused);
    const os::FileTime refused_start = refused > 4 ? os::real_running_start(refused).value_or(0) : 0;
    EXPECT_EQ(control.slow(refused, refused_start), std::nullopt);
    EXPECT_FALSE(control.unslow(refused, refused_start, IDLE_PRIORITY_CLASS));
    EXPECT_FALSE(control.pause(refused, refused_start));
    EXPECT_FALSE(control.resume(refused, refused_start));
    EXPECT_EQ(control.image_path(refused), std::nullopt);
  }
  EXPECT_EQ(::GetPriorityClass(::GetCurrentProcess()), own_class);

  child->kill();
  ASSERT_TRUE(child->wait(30s).has_value());
}

std::uintmax_t size_of(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? 0 : size;
}

// Whether the file grows past `from` within `timeout`.
bool grows(const std::filesystem::path& file, std::uintmax_t from, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (size_of(file) > from) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Whether the file stays the same size for a while, which a running child never lets it.
bool holds_still(const std::filesystem::path& file) {
  // A write already under way when the threads stopped may still land.
  std::this_thread::sleep_for(200ms);
  const auto before = size_of(file);
  std::this_thread::sleep_for(500ms);
  return size_of(file) == before;
}

TEST(WinProcessControl, PauseStopsTheChildUntilEveryPauseIsUndone) {
  test::TempDir dir;
  const auto ticks = dir / "ticks";
  auto child = test::start_helper("tick", {path_to_utf8(ticks)});
  ASSERT_TRUE(child);
  const std::uint32_t pid = child->pid();
  const auto start = os::real_running_start(pid);
  ASSERT_TRUE(start);
  os::ProcessControl& control = os::native_process_control();
  ASSERT_TRUE(grows(ticks, 0, 30s));

  EXPECT_FALSE(control.pause(pid, *start + 1));
  EXPECT_TRUE(grows(ticks, size_of(ticks), 10s));

  ASSERT_TRUE(control.pause(pid, *start));
  EXPECT_TRUE(holds_still(ticks));
  EXPECT_FALSE(control.resume(pid, *start + 1));
  EXPECT_TRUE(holds_still(ticks));

  // Paused twice, it runs again only after the second resume.
  ASSERT_TRUE(control.pause(pid, *start));
  EXPECT_TRUE(control.resume(pid, *start));
  EXPECT_TRUE(holds_still(ticks));
  EXPECT_TRUE(control.resume(pid, *start));
  EXPECT_TRUE(grows(ticks, size_of(ticks), 10s));

  child->kill();
  ASSERT_TRUE(child->wait(30s).has_value());
}

}  // namespace
}  // namespace lw
