// Programs started for the person (Notepad, Explorer): shown normally, not waited for.
#include <windows.h>

#include <optional>
#include <string>

#include "os/os.h"
#include "os/win/command_line.h"

namespace lw::os {
namespace {

std::optional<std::filesystem::path> in_folder(UINT (*folder_of)(LPWSTR, UINT), const std::filesystem::path& name) {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT length = folder_of(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  const std::filesystem::path candidate = std::filesystem::path(std::wstring(buffer, length)) / name;
  const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return candidate;
}

UINT system_folder(LPWSTR buffer, UINT size) { return ::GetSystemDirectoryW(buffer, size); }
UINT windows_folder(LPWSTR buffer, UINT size) { return ::GetWindowsDirectoryW(buffer, size); }

}  // namespace

namespace win {
// Notepad is in the system folder, Explorer in the Windows folder.
std::optional<std::filesystem::path> system_program(const std::filesystem::path& program) {
  if (program.has_parent_path() || program.has_root_path()) return program;
  if (auto found = in_folder(system_folder, program)) return found;
  return in_folder(windows_folder, program);
}
}  // namespace win

bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const auto resolved = win::system_program(program);
  if (!resolved) return false;
  std::wstring line = win::command_line(*resolved, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(resolved->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
    return false;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return true;
}

}  // namespace lw::os
