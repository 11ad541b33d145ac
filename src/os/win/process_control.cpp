// Pausing and slowing other processes: suspend and resume through ntdll, the idle
// priority class plus efficiency mode for slowing.
#include "os/process_control.h"

// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on

#include <iterator>

#include "os/win/clock.h"
#include "os/win/dynamic_api.h"
#include "os/win/handle.h"
#include "os/win/text.h"
#include "os/win/token_user.h"

namespace lw::os {
namespace {

using SuspendFn = NTSTATUS(NTAPI*)(HANDLE process);
// Windows 8 and later; looked up so the program still starts on older systems.
using SetInformationFn = BOOL(WINAPI*)(HANDLE process, PROCESS_INFORMATION_CLASS info_class, LPVOID info,
                                       DWORD size);

// The system's own processes and this one are never touched, and neither is one outside
// our own session. The owner of its token is checked once it is open.
bool may_touch(std::uint32_t pid) {
  if (pid <= 4 || pid == ::GetCurrentProcessId()) return false;
  DWORD ours = 0, theirs = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &ours)) return false;
  if (!::ProcessIdToSessionId(pid, &theirs)) return false;
  return ours == theirs;
}

// The process `pid` with `rights` added to the right to read its times, open only when
// it is still the one created at `start`: an open handle keeps the pid from being reused
// until it is closed.
win::KernelHandle open_same(std::uint32_t pid, FileTime start, DWORD rights) {
  if (!may_touch(pid)) return {};
  win::KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | rights, FALSE, pid));
  if (!process) return {};
  // Another user's program in our session ("Run as different user") opens for an elevated
  // program just as well: it is not the person's app to pause.
  if (!win::runs_as_our_user(process.get())) return {};
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return {};
  const FileTime created_at = win::as_file_time(created);
  if (created_at == 0 || created_at != start) return {};
  return process;
}

bool suspend_call(SuspendFn call, std::uint32_t pid, FileTime start) {
  if (call == nullptr) return false;
  const win::KernelHandle process = open_same(pid, start, PROCESS_SUSPEND_RESUME);
  if (!process) return false;
  return call(process.get()) >= 0;
}

// Efficiency mode on or, with `on` false, left to the system again. Best effort: older
// systems have no such mode and slowing stands on the priority class alone.
void set_efficiency(HANDLE process, bool on) {
  static const auto set_information =
      win::load_function<SetInformationFn>(L"kernel32.dll", "SetProcessInformation");
  if (set_information == nullptr) return;
  PROCESS_POWER_THROTTLING_STATE state{};
  state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
  state.ControlMask = on ? PROCESS_POWER_THROTTLING_EXECUTION_SPEED : 0;
  state.StateMask = on ? PROCESS_POWER_THROTTLING_EXECUTION_SPEED : 0;
  set_information(process, ProcessPowerThrottling, &state, sizeof(state));
}

class WinProcessControl : public ProcessControl {
 public:
  bool pause(std::uint32_t pid, FileTime start) override { return suspend_call(suspend_, pid, start); }

  // Each resume takes back one suspend; the process runs again once none is left.
  bool resume(std::uint32_t pid, FileTime start) override { return suspend_call(resume_, pid, start); }

  std::optional<std::int64_t> slow(std::uint32_t pid, FileTime start) override {
    const win::KernelHandle process = open_same(pid, start, PROCESS_SET_INFORMATION);
    if (!process) return std::nullopt;
    const DWORD before = ::GetPriorityClass(process.get());
    if (before == 0) return std::nullopt;
    if (!::SetPriorityClass(process.get(), IDLE_PRIORITY_CLASS)) return std::nullopt;
    set_efficiency(process.get(), true);
    return static_cast<std::int64_t>(before);
  }

  bool unslow(std::uint32_t pid, FileTime start, std::int64_t previous) override {
    const win::KernelHandle process = open_same(pid, start, PROCESS_SET_INFORMATION);
    if (!process) return false;
    // A value that is no class (a damaged record) puts the process back to normal; a class
    // the person picked since is theirs to keep.
    const DWORD priority =
        previous >= 1 && previous <= 0xFFFFFFFF ? static_cast<DWORD>(previous) : NORMAL_PRIORITY_CLASS;
    const DWORD now = ::GetPriorityClass(process.get());
    const bool set = (now != 0 && now != IDLE_PRIORITY_CLASS) || ::SetPriorityClass(process.get(), priority) != FALSE;
    set_efficiency(process.get(), false);
    return set;
  }

  std::optional<std::string> image_path(std::uint32_t pid) override {
    if (!may_touch(pid)) return std::nullopt;
    const win::KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process || !win::runs_as_our_user(process.get())) return std::nullopt;
    wchar_t buffer[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(buffer));
    if (!::QueryFullProcessImageNameW(process.get(), 0, buffer, &size) || size == 0) return std::nullopt;
    return win::narrow(std::wstring_view(buffer, size));
  }

 private:
  // Exported by ntdll but in no import library mingw-w64 links by default.
  const SuspendFn suspend_ = win::load_function<SuspendFn>(L"ntdll.dll", "NtSuspendProcess");
  const SuspendFn resume_ = win::load_function<SuspendFn>(L"ntdll.dll", "NtResumeProcess");
};

}  // namespace

ProcessControl& native_process_control() {
  static WinProcessControl control;
  return control;
}

}  // namespace lw::os
