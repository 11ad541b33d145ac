// Writing a whole buffer to an open file, in pieces WriteFile can take (its length is a
// DWORD, and a short write goes on where it stopped).
#pragma once

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "os/win/text.h"

namespace lw::os::win {

// Nothing when every byte went out; else "write: <the error>".
inline std::optional<std::string> write_all(HANDLE file, std::string_view content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data, chunk, &written, nullptr)) return step_error("write", ::GetLastError());
    data += written;
    left -= written;
  }
  return std::nullopt;
}

}  // namespace lw::os::win
