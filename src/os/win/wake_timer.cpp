#include "os/win/wake_timer.h"

namespace lw::os::win {

bool ResumeTimer::set(std::int64_t due) {
  // Created on first use and kept: manual reset, no name, default security.
  if (!timer_) timer_.reset(::CreateWaitableTimerW(nullptr, TRUE, nullptr));
  if (!timer_) return false;
  LARGE_INTEGER when{};
  when.QuadPart = due;
  ::SetLastError(0);
  const BOOL set = ::SetWaitableTimer(timer_.get(), &when, 0, nullptr, nullptr, TRUE);
  // The call succeeds on a machine that cannot wake for timers, and says so here.
  return set != FALSE && ::GetLastError() != ERROR_NOT_SUPPORTED;
}

void ResumeTimer::cancel() {
  if (timer_) (void)::CancelWaitableTimer(timer_.get());
}

}  // namespace lw::os::win
