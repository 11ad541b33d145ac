// Stop requests on Windows: a windowed program hears about Ctrl+C, Ctrl+Break and a closed
// console only while a console is attached to it. The end of the Windows session reaches
// the power window instead, which puts the settings back on its own.
#include <windows.h>

#include <atomic>
#include <utility>

#include "os/stop_signals.h"

namespace lw::os {
namespace {

// The system calls the handler with nothing but the event, on a thread it starts for it,
// so the one callback lives here. Set once on the main thread before any event can come.
std::function<void()>& stop_callback() {
  static std::function<void()> callback;
  return callback;
}
std::atomic<bool> stop_sent{false};

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (!stop_sent.exchange(true)) stop_callback()();
      return TRUE;  // the engine ends the process once everything is back
    case CTRL_CLOSE_EVENT:
      if (!stop_sent.exchange(true)) stop_callback()();
      // Windows ends the process as soon as this returns; waiting here gives the engine
      // the few seconds Windows allows to finish the put-back and end the process itself.
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// Nothing is delivered before a handler is registered, and nothing is inherited by
// threads: there is nothing to hold back here.
void hold_stop_requests() {}

bool watch_stop_requests(std::function<void()> on_stop) {
  stop_callback() = std::move(on_stop);
  return ::SetConsoleCtrlHandler(on_console_event, TRUE) != FALSE;
}

}  // namespace lw::os
