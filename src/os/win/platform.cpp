// Platform services on Windows: thread names, the own executable, the environment,
// ending the process.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "os/os.h"
#include "os/win/dynamic_api.h"
#include "os/win/text.h"

namespace lw::os {
namespace {

// Our programs read and write the same bytes on every system: the watchdog's "alive\n",
// JSON lines for scripts and for an MCP client. The C runtime's text mode would write
// each "\n" as "\r\n" and end standard input at a Ctrl-Z byte. Set before main runs, in
// every program that uses this backend.
[[maybe_unused]] const bool kBinaryStandardStreams = [] {
  for (std::FILE* stream : {stdin, stdout, stderr}) {
    // A GUI program started without handles has no descriptor to change.
    if (const int fd = _fileno(stream); fd >= 0) _setmode(fd, _O_BINARY);
  }
  return true;
}();

}  // namespace

void set_thread_name(std::string_view name) {
  // Windows 10 1607 and later; older systems simply keep their threads unnamed.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE thread, PCWSTR description);
  static const auto set_description =
      win::load_function<SetThreadDescriptionFn>(L"kernel32.dll", "SetThreadDescription");
  if (set_description == nullptr) return;
  const std::wstring wide = win::widen(name);
  (void)set_description(::GetCurrentThread(), wide.c_str());
}

std::optional<std::filesystem::path> own_executable_path() {
  // Long paths can exceed MAX_PATH; the documented ceiling is 32767 characters.
  std::wstring buffer(MAX_PATH, L'\0');
  while (buffer.size() <= 65536) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A full buffer means the name was cut (Windows XP does not say so in the error).
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

void end_process(int code) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

bool real_env_into(const std::string& name, std::string& value) {
  auto found = real_env(name);
  if (found) value = std::move(*found);
  return found.has_value();
}

std::optional<std::string> real_env(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::wstring wide_name = win::widen(name);
  std::wstring buffer(128, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    // A set but empty variable also returns 0; only the error code tells it from an
    // unset one, and a successful call does not have to clear it.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_SUCCESS) return std::string();
      return std::nullopt;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return win::narrow(buffer);
    }
    // Too small: `length` is the size needed, the terminating NUL included. Another
    // thread may grow the value meanwhile, hence the loop.
    buffer.resize(length);
  }
  return std::nullopt;
}

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  // The wide command line splits by the same rules the C runtime used for argv.
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide != nullptr) {
    for (int i = 1; i < count; ++i) args.push_back(win::narrow(wide[i]));
    ::LocalFree(wide);
    return args;
  }
  // Out of memory: the code-page arguments are still better than none.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::filesystem::path> platform_data_home(Environment& env) {
  // Windows has APPDATA and USERPROFILE; the portable rule covers it.
  (void)env;
  return std::nullopt;
}

std::optional<std::filesystem::path> platform_home(Environment& env) {
  // USERPROFILE is the home folder on Windows; there is no other.
  (void)env;
  return std::nullopt;
}

}  // namespace lw::os
