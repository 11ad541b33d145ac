// Functions some Windows versions (or the mingw-w64 headers) lack are looked up at run
// time, so the program still starts where they are missing.
#pragma once

#include <windows.h>

namespace lw::os::win {

// The exported function `name` of an already loaded system module, or nullptr.
template <typename Fn>
Fn load_function(const wchar_t* module, const char* name) {
  HMODULE handle = ::GetModuleHandleW(module);
  if (handle == nullptr) return nullptr;
  FARPROC proc = ::GetProcAddress(handle, name);
  if (proc == nullptr) return nullptr;
  // Through void(*)(), the one function type GCC lets us cast to any other without a
  // warning: the caller states the documented signature in Fn.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace lw::os::win
