// The resume-capable waitable timer that wakes the laptop from sleep for a check-in or the
// scheduled wake.
#pragma once

#include <windows.h>

#include <cstdint>

#include "os/win/handle.h"

namespace lw::os::win {

class ResumeTimer {
 public:
  // `due` as SetWaitableTimer takes it: positive, an absolute UTC file time; negative, a
  // relative time in 100-ns units. Since Windows 8 a relative timer counts only time
  // awake, so only an absolute one can end a sleep. True when the timer is set and the
  // machine can wake for it.
  bool set(std::int64_t due);
  void cancel();
  // For tests that wait for it to fire; null before the first set.
  HANDLE handle() const { return timer_.get(); }

 private:
  KernelHandle timer_;
};

}  // namespace lw::os::win
