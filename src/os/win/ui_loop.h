// The UI loop: a hidden window of our own on the main thread and its message loop.
// Other threads reach the loop by posting messages to the window.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>

#include "os/os.h"
#include "os/win/handle.h"
#include "os/win/tray_icon.h"
#include "os/win/tray_menu.h"

namespace lw::os::win {

class WindowLoop : public UiLoop {
 public:
  // On the thread that will call run(): the window belongs to the thread that makes it.
  // Tests hand in a stand-in for the shell's notification area.
  explicit WindowLoop(TrayShell shell = real_tray_shell());
  ~WindowLoop() override;
  WindowLoop(const WindowLoop&) = delete;
  WindowLoop& operator=(const WindowLoop&) = delete;
  void post_model_changed() override;
  void run(UiHandler& handler) override;
  void stop() override;

  // The tray: nothing shows until the first picture arrives. The menu is built anew from
  // the stored tree each time it opens.
  void set_tray_icon(int state, const TrayPainter& draw) override;
  void set_tray_tooltip(const std::string& text) override;
  void install_tray_menu(const std::vector<MenuItem>& tree) override;
  void update_tray_entries(const std::vector<MenuItem>& entries) override;
  void wake_after(std::chrono::milliseconds delay) override;
  void withdraw_tray() override;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  bool post(UINT message);
  // True when `message` was one of ours.
  bool handle(UINT message);
  // The same for messages sent to the window itself: timers, the tray, the taskbar.
  bool handle_window_message(UINT message, WPARAM wparam, LPARAM lparam);
  bool on_timer(UINT_PTR timer);
  void on_tray_event(WPARAM wparam, LPARAM lparam);
  // A click on one of our notifications: the menu, as from the icon.
  void on_toast_click();
  void open_menu(POINT at);
  void show_menu(POINT at);

  const DWORD thread_id_;
  // This thread in a single-threaded apartment, for the shell's objects and for clicks
  // on our notifications; undone in the destructor when it was us who entered it.
  const bool com_entered_;
  Window window_;
  // The taskbar's broadcast when it (re)starts; 0 when it could not be registered.
  const UINT taskbar_created_;
  // After window_, so the icon leaves the notification area before the window goes.
  std::optional<TrayIcon> tray_;
  std::vector<MenuItem> menu_tree_;
  const PopupMenu* open_menu_ = nullptr;  // while the popup is showing
  UiHandler* handler_ = nullptr;  // only while run() runs
  // One model-changed message in the queue at a time: the handler takes the newest model
  // from the cell anyway, and a busy engine must not flood the queue.
  std::atomic<bool> model_changed_pending_{false};
  // Main thread only: a notice or a wake-up that arrived while no handler was there, and
  // a stop.
  bool model_changed_missed_ = false;
  bool wake_missed_ = false;
  bool stop_requested_ = false;
};

}  // namespace lw::os::win
