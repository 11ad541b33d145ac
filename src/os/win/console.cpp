#include <windows.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "os/console.h"
#include "os/win/handle.h"
#include "os/win/text.h"

namespace lw::os {
namespace {

// A windowed program started from a console gets no standard handles; one whose output
// is redirected gets the file or pipe.
bool has_stream(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// CONIN$ and CONOUT$ are the console itself, whatever the standard handles were
// redirected to; a program without a console cannot open them.
win::KernelHandle open_console(const wchar_t* name) {
  return win::KernelHandle(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
}

}  // namespace

void use_parent_console() {
  const bool out = has_stream(STD_OUTPUT_HANDLE);
  const bool err = has_stream(STD_ERROR_HANDLE);
  if (out && err) return;
  // Started from Explorer or at login there is no parent console: nobody reads the text.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) (void)std::freopen("CONOUT$", "w", stdout);
  if (!err) (void)std::freopen("CONOUT$", "w", stderr);
}

std::optional<std::string> ask_at_terminal(std::string_view prompt) {
  const win::KernelHandle input = open_console(L"CONIN$");
  const win::KernelHandle output = open_console(L"CONOUT$");
  if (!input || !output) return std::nullopt;
  std::wstring wide = win::widen(prompt);
  const wchar_t* rest = wide.data();
  DWORD left = static_cast<DWORD>(wide.size());
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteConsoleW(output.get(), rest, left, &written, nullptr) || written == 0) return std::nullopt;
    rest += written;
    left -= written;
  }
  // The whole line is read even past the cap: what stayed behind would reach the shell
  // as its next command.
  std::wstring line;
  bool too_long = false;
  bool any = false;
  wchar_t buffer[256];
  for (;;) {
    DWORD got = 0;
    if (!::ReadConsoleW(input.get(), buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr) || got == 0) break;
    any = true;
    const std::wstring_view chunk(buffer, got);
    const std::size_t end = chunk.find(L'\n');
    const std::wstring_view text = chunk.substr(0, end);
    // Counted in UTF-16 units while reading and in UTF-8 bytes once converted below.
    if (line.size() + text.size() > kMaxTerminalAnswer) {
      too_long = true;
    } else {
      line.append(text);
    }
    if (end != std::wstring_view::npos) break;
  }
  if (!any) return std::string();
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  std::string answer = win::narrow(line);
  if (too_long || answer.size() > kMaxTerminalAnswer) return std::string();
  return answer;
}

}  // namespace lw::os
