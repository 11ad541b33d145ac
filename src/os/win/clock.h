// Wall and monotonic clocks.
#pragma once

#include <windows.h>

#include "os/os.h"

namespace lw::os::win {

// A FILETIME as the one number the seam uses.
inline FileTime as_file_time(const FILETIME& time) {
  return (static_cast<FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

class WinClock : public Clock {
 public:
  WinClock();
  std::int64_t unix_seconds() override;
  std::int64_t monotonic_ms() override;

 private:
  using GetTimeFn = VOID(WINAPI*)(LPFILETIME);
  GetTimeFn get_system_time_;
};

}  // namespace lw::os::win
