// The task scheduler on Windows: schtasks.exe from the system folder, started with an
// argument vector (each argument quoted for the C runtime, no shell), no window, both
// outputs read through pipes.
#include "os/win/scheduler.h"

#include <windows.h>

#include <chrono>
#include <string>

#include "os/os.h"
#include "os/task_command.h"
#include "os/win/desktop.h"
#include "os/win/text.h"

namespace lw::os {
namespace {

constexpr const char* kProgram = "schtasks.exe";

// From the system folder rather than the search path, which starts with the folder the
// program itself was started from: a schtasks.exe planted there must never run.
std::filesystem::path schtasks_path() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::filesystem::path(L"schtasks.exe");
  return std::filesystem::path(std::wstring(buffer, length)) / L"schtasks.exe";
}

class WinScheduler : public TaskScheduler {
 public:
  explicit WinScheduler(std::filesystem::path program) : program_(std::move(program)) {}

  SchedulerOutcome run(const std::vector<std::string>& args) override {
    Launch launch;
    launch.program = program_;
    launch.args = args;
    launch.capture_output = true;
    launch.capture_errors = true;
    std::string error;
    auto child = start_child(launch, &error);
    if (!child) {
      // start_child says which program it started; the text here names schtasks.exe alone.
      const std::string prefix = "start " + win::narrow_path(launch.program) + ": ";
      if (error.rfind(prefix, 0) == 0) error.erase(0, prefix.size());
      return {false, std::string(kProgram) + ": " + error};
    }
    const auto code = child->wait(std::chrono::minutes(1));
    if (!code) {
      child->kill();
      return {false, std::string(kProgram) + ": " + win::system_message(WAIT_TIMEOUT)};
    }
    // Like every console program, schtasks writes in the console's code page, the OEM one
    // (850 or 866, say, on a European system), not in UTF-8.
    const std::string output = win::from_code_page(child->output(), CP_OEMCP);
    if (*code != 0) {
      return {false, scheduler_failure(kProgram, output, win::from_code_page(child->error_output(), CP_OEMCP))};
    }
    return {true, output};
  }

  std::filesystem::path temp_folder() override {
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (length == 0 || length > MAX_PATH + 1) return std::filesystem::path(L".");
    return std::filesystem::path(std::wstring(buffer, length));
  }

 private:
  const std::filesystem::path program_;
};

}  // namespace

namespace win {
std::unique_ptr<TaskScheduler> make_win_scheduler(std::filesystem::path program) {
  return std::make_unique<WinScheduler>(std::move(program));
}
}  // namespace win

std::unique_ptr<TaskScheduler> make_native_scheduler() { return std::make_unique<WinScheduler>(schtasks_path()); }
std::unique_ptr<Registry> make_native_registry() { return win::make_win_registry(); }

}  // namespace lw::os
