#include "os/win/clock.h"

#include "os/win/dynamic_api.h"

namespace lw::os::win {

WinClock::WinClock() {
  // The precise clock arrived with Windows 8; the plain one ticks every 10-16 ms, which is
  // still plenty for whole seconds.
  get_system_time_ = load_function<GetTimeFn>(L"kernel32.dll", "GetSystemTimePreciseAsFileTime");
  if (get_system_time_ == nullptr) get_system_time_ = &::GetSystemTimeAsFileTime;
}

std::int64_t WinClock::unix_seconds() {
  FILETIME now{};
  get_system_time_(&now);
  const FileTime count = as_file_time(now);
  if (count < kUnixEpochAsFileTime) return 0;
  return static_cast<std::int64_t>((count - kUnixEpochAsFileTime) / 10'000'000ULL);
}

std::int64_t WinClock::monotonic_ms() {
  // Counts from boot, does not wrap like GetTickCount, and does not jump with the wall
  // clock.
  return static_cast<std::int64_t>(::GetTickCount64());
}

}  // namespace lw::os::win
