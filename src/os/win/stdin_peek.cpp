#include <windows.h>

#include "os/stdin_peek.h"

namespace lw::os {
namespace {

HANDLE input_handle() {
  HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

}  // namespace

bool stdin_ready(std::chrono::milliseconds wait) {
  HANDLE input = input_handle();
  if (input == nullptr) return false;
  switch (::GetFileType(input)) {
    case FILE_TYPE_DISK:
      return true;
    case FILE_TYPE_PIPE:
      break;
    default:
      // A console (or the NUL device): nothing would come without someone typing.
      return false;
  }
  // Pipes tell how much is waiting but cannot be waited on: look again every millisecond.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    DWORD waiting = 0;
    // Fails once the writer has closed its end: a read then returns at once.
    if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr) || waiting > 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::Sleep(1);
  }
}

std::string read_stdin_some(std::size_t limit) {
  HANDLE input = input_handle();
  if (input == nullptr) return {};
  DWORD wanted = static_cast<DWORD>(limit > 1u << 20 ? 1u << 20 : limit);
  if (::GetFileType(input) == FILE_TYPE_PIPE) {
    // Only what is there: a pipe read waits for more when asked for more.
    DWORD waiting = 0;
    if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) return {};
    if (waiting < wanted) wanted = waiting;
  }
  std::string text(wanted, '\0');
  DWORD got = 0;
  if (!::ReadFile(input, text.data(), wanted, &got, nullptr)) got = 0;
  text.resize(got);
  return text;
}

}  // namespace lw::os
