#include "os/win/ui_loop.h"

namespace lw::os::win {
namespace {

constexpr UINT kModelChangedMessage = WM_APP + 1;
constexpr UINT kStopMessage = WM_APP + 2;
constexpr const wchar_t* kWindowClass = L"LidwardenUiLoop";

bool register_window_class(WNDPROC proc) {
  static const bool registered = [proc] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = proc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

WindowLoop::WindowLoop() : thread_id_(::GetCurrentThreadId()) {
  if (!register_window_class(&WindowLoop::window_proc)) return;
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // A hidden top-level window, because only those hear broadcasts such as the taskbar's
  // restart. Where there is no desktop to put one on (a service session, or wine without
  // a display), a message-only window still carries our own messages.
  HWND hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Lidwarden", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, instance, this);
  if (hwnd == nullptr) {
    hwnd = ::CreateWindowExW(0, kWindowClass, L"Lidwarden", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                             this);
  }
  window_.reset(hwnd);
}

bool WindowLoop::post(UINT message) {
  // Without any window the thread's own queue still works, minus modal loops.
  if (window_) return ::PostMessageW(window_.get(), message, 0, 0) != 0;
  return ::PostThreadMessageW(thread_id_, message, 0, 0) != 0;
}

void WindowLoop::post_model_changed() {
  if (model_changed_pending_.exchange(true)) return;
  if (!post(kModelChangedMessage)) model_changed_pending_ = false;
}

void WindowLoop::stop() { (void)post(kStopMessage); }

bool WindowLoop::handle(UINT message) {
  switch (message) {
    case kModelChangedMessage:
      if (handler_ == nullptr) {
        // Dispatched by some other loop before run(): keep it for run() to deliver.
        model_changed_missed_ = true;
        return true;
      }
      // Cleared before the handler reads the cell, so a model published meanwhile
      // posts a fresh notice instead of being lost.
      model_changed_pending_ = false;
      handler_->on_model_changed();
      return true;
    case kStopMessage:
      // In queue order, so what was posted before stop() is still handled. A flag rather
      // than WM_QUIT, because a modal loop (a menu, a message box) ends at WM_QUIT and
      // would swallow it; run() looks at the flag whoever dispatched the message.
      stop_requested_ = true;
      return true;
    default:
      return false;
  }
}

LRESULT CALLBACK WindowLoop::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WindowLoop*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr && self->handle(message)) return 0;
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

void WindowLoop::run(UiHandler& handler) {
  handler_ = &handler;
  handler.on_start();
  if (model_changed_missed_) {
    model_changed_missed_ = false;
    model_changed_pending_ = false;
    handler.on_model_changed();
  }
  MSG message;
  while (!stop_requested_) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;  // WM_QUIT, or the queue is gone
    if (message.hwnd == nullptr && handle(message.message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  stop_requested_ = false;
  handler_ = nullptr;
}

}  // namespace lw::os::win
