// The power window's part in the session's end, through the real window: what Windows
// sends it, the stage each message tells, and the shutdown level that has it asked before
// the apps.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "os/os.h"
#include "os/power.h"

namespace lw {
namespace {

// This process's power window, once its thread made it.
HWND own_power_window() {
  for (int i = 0; i < 500; ++i) {
    for (HWND parent : {HWND(nullptr), HWND_MESSAGE}) {
      HWND hwnd = nullptr;
      while ((hwnd = ::FindWindowExW(parent, hwnd, L"LidwardenPowerWindow", nullptr)) != nullptr) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd, &pid);
        if (pid == ::GetCurrentProcessId()) return hwnd;
      }
    }
    ::Sleep(10);
  }
  return nullptr;
}

TEST(WinPowerWindow, TellsEachStageOfTheSessionsEndAndIsAskedBeforeTheApps) {
  auto backend = os::make_native_backend();
  // The window and its thread outlive the test: what they write to stays.
  static std::atomic<std::uint8_t> lid{0xFF};
  struct Heard {
    std::mutex mutex;
    std::vector<os::SessionEnd> stages;
  };
  const auto heard = std::make_shared<Heard>();
  backend->os().power.start_power_window(lid, [heard](os::SessionEnd stage) {
    const std::lock_guard lock(heard->mutex);
    heard->stages.push_back(stage);
  });
  const HWND window = own_power_window();
  ASSERT_NE(window, nullptr);

  const struct {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
  } sent[] = {
      {WM_QUERYENDSESSION, 0, 0},                                 // shutting down
      {WM_ENDSESSION, FALSE, 0},                                  // someone called it off
      {WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP},               // the Restart Manager asks
      {WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP},                 // ... and says close
      {WM_QUERYENDSESSION, 0, static_cast<LPARAM>(ENDSESSION_LOGOFF)},  // signing out
      {WM_ENDSESSION, TRUE, static_cast<LPARAM>(ENDSESSION_LOGOFF)},
  };
  for (const auto& s : sent) {
    const LRESULT answer = ::SendMessageW(window, s.message, s.wparam, s.lparam);
    // The end is never blocked.
    if (s.message == WM_QUERYENDSESSION) {
      EXPECT_EQ(answer, TRUE);
    }
  }
  {
    const std::lock_guard lock(heard->mutex);
    EXPECT_EQ(heard->stages, (std::vector<os::SessionEnd>{os::SessionEnd::kQuery, os::SessionEnd::kCancelled,
                                                  os::SessionEnd::kCloseApp, os::SessionEnd::kQuery,
                                                  os::SessionEnd::kEnded}));
  }
  DWORD level = 0, flags = 0;
  ASSERT_TRUE(::GetProcessShutdownParameters(&level, &flags));
  EXPECT_EQ(level, 0x3FFu);
}

}  // namespace
}  // namespace lw
