// Stop signals on Linux: blocked in every thread and taken by one thread with sigwait, so
// no signal handler runs in the middle of the engine's work and the quit runs on the
// engine thread like any other.
#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>

#include "os/os.h"
#include "os/stop_signals.h"

namespace lw::os {
namespace {

// The mask the process started with, for the children it starts: a blocked signal stays
// blocked across exec, and an editor we open must still be stoppable. Written once on the
// main thread before any other thread exists.
sigset_t mask_before;

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Runs in the child right after fork (the programs we start use fork and exec);
// pthread_sigmask is async-signal-safe.
void unblock_in_child() { pthread_sigmask(SIG_SETMASK, &mask_before, nullptr); }

}  // namespace

void hold_stop_requests() {
  const sigset_t set = stop_signals();
  if (pthread_sigmask(SIG_BLOCK, &set, &mask_before) != 0) return;
  (void)pthread_atfork(nullptr, nullptr, unblock_in_child);
}

bool watch_stop_requests(std::function<void()> on_stop) {
  try {
    std::thread([on_stop = std::move(on_stop)] {
      set_thread_name("lidwarden-stop");
      const sigset_t set = stop_signals();
      bool sent = false;
      for (;;) {
        int received = 0;
        // Fails only for a bad set; the signals then stay blocked and pending.
        if (sigwait(&set, &received) != 0) return;
        // The quit is already on its way: a second request must not cut it short.
        if (sent) continue;
        sent = true;
        on_stop();
      }
    }).detach();
  } catch (const std::system_error&) {
    // Nobody would take the signals: let them end the process the usual way again.
    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    return false;
  }
  return true;
}

}  // namespace lw::os
