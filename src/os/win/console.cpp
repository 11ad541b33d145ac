#include <windows.h>

#include <cstdio>

#include "os/console.h"

namespace lw::os {
namespace {

// A windowed program started from a console gets no standard handles; one whose output
// is redirected gets the file or pipe.
bool has_stream(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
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

}  // namespace lw::os
