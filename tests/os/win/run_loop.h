// Runs a window loop on this thread until its handler stops it, or stops it after a
// time limit, so a fault fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/win/ui_loop.h"

namespace lw::test {

inline void run_loop_at_most(os::win::WindowLoop& loop, os::UiHandler& handler, std::chrono::seconds limit) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread guard([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, limit, [&] { return done; })) loop.stop();
  });
  loop.run(handler);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  guard.join();
}

}  // namespace lw::test
