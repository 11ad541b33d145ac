// The UI loop: a hidden window of our own on the main thread and its message loop.
// Other threads reach the loop by posting messages to the window.
#pragma once

#include <windows.h>

#include <atomic>

#include "os/os.h"
#include "os/win/handle.h"

namespace lw::os::win {

class WindowLoop : public UiLoop {
 public:
  // On the thread that will call run(): the window belongs to the thread that makes it.
  WindowLoop();
  void post_model_changed() override;
  void run(UiHandler& handler) override;
  void stop() override;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  bool post(UINT message);
  // True when `message` was one of ours.
  bool handle(UINT message);

  const DWORD thread_id_;
  Window window_;
  UiHandler* handler_ = nullptr;  // only while run() runs
  // One model-changed message in the queue at a time: the handler takes the newest model
  // from the cell anyway, and a busy engine must not flood the queue.
  std::atomic<bool> model_changed_pending_{false};
  // Main thread only: a notice that arrived while no handler was there, and a stop.
  bool model_changed_missed_ = false;
  bool stop_requested_ = false;
};

}  // namespace lw::os::win
