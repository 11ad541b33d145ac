// Programs started for the person (Notepad, Explorer): shown normally, not waited for.
#include <windows.h>

#include "os/os.h"
#include "os/win/command_line.h"

namespace lw::os {

bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::wstring line = win::command_line(program, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No application name: a bare "notepad.exe" is found the way the shell finds commands.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return true;
}

}  // namespace lw::os
