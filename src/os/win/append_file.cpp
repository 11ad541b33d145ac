#include "os/append_file.h"

#include <windows.h>

#include "os/win/handle.h"
#include "os/win/reparse.h"
#include "os/win/text.h"
#include "os/win/write_all.h"

namespace lw::os {

std::optional<std::string> append_file(const std::filesystem::path& path, std::string_view content) {
  // FILE_APPEND_DATA alone: every write lands at the end, also beside another writer.
  // Opening the reparse point itself lets a link be seen and refused instead of followed;
  // readers, other writers and a move of the file (the log's rotation) stay possible.
  win::KernelHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr));
  if (!file) return win::step_error("open", ::GetLastError());
  DWORD attributes = 0;
  DWORD tag = 0;
  if (!win::attributes_of(file.get(), attributes, tag)) return win::step_error("open", ::GetLastError());
  if (win::is_name_surrogate(attributes, tag) || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "open: not a plain file";
  }
  if (auto error = win::write_all(file.get(), content)) return error;
  if (!::CloseHandle(file.release())) return win::step_error("close", ::GetLastError());
  return std::nullopt;
}

}  // namespace lw::os
