#include "os/win/processes.h"

#include <windows.h>

#include "os/win/clock.h"
#include "os/win/handle.h"

namespace lw::os {
namespace {

std::optional<FileTime> creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  const FileTime start = win::as_file_time(created);
  if (start == 0) return std::nullopt;
  return start;
}

}  // namespace

std::optional<FileTime> real_running_start(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  // The least access there is: enough for processes of other users and elevated ones.
  win::KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  // A process that ended stays openable while anyone holds a handle to it.
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.get(), &exit_code) || exit_code != STILL_ACTIVE) return std::nullopt;
  return creation_time(process.get());
}

namespace win {

std::uint32_t WinProcesses::own_pid() { return ::GetCurrentProcessId(); }

FileTime WinProcesses::own_start() { return creation_time(::GetCurrentProcess()).value_or(0); }

std::optional<FileTime> WinProcesses::running_start(std::uint32_t pid) { return real_running_start(pid); }

}  // namespace win
}  // namespace lw::os
