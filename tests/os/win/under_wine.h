// Whether the Windows tests run under wine, whose behaviour differs in a few known places.
#pragma once

#include <windows.h>

namespace lw::test {

inline bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace lw::test
