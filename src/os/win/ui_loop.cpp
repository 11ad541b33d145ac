#include "os/win/ui_loop.h"

#include <utility>

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>

#include "os/win/dynamic_api.h"
#include "os/win/toast_activator.h"

namespace lw::os::win {
namespace {

constexpr UINT kModelChangedMessage = WM_APP + 1;
constexpr UINT kStopMessage = WM_APP + 2;
constexpr UINT kTrayMessage = WM_APP + 3;  // the shell's notices about our icon
constexpr UINT kToastClickedMessage = WM_APP + 4;
constexpr UINT kWithdrawTrayMessage = WM_APP + 5;  // sent, not posted: the caller waits
// How long the engine waits for the icon to go before the process ends anyway.
constexpr UINT kWithdrawWaitMs = 2000;
constexpr UINT_PTR kWakeTimer = 1;
static_assert(kWakeTimer != kTrayRetryTimer);
constexpr const wchar_t* kWindowClass = L"LidwardenUiLoop";

// Run elevated, the window would not hear the taskbar's broadcast or the icon's notices
// from the shell, which runs with less rights. Windows 7 and later.
void accept_from_shell(HWND window, UINT message) {
  using Filter = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  constexpr DWORD kAllow = 1;  // MSGFLT_ALLOW
  static const auto filter = load_function<Filter>(L"user32.dll", "ChangeWindowMessageFilterEx");
  if (filter != nullptr && message != 0) filter(window, message, kAllow, nullptr);
}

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

WindowLoop::WindowLoop(TrayShell shell)
    : thread_id_(::GetCurrentThreadId()),
      com_entered_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))),
      taskbar_created_(::RegisterWindowMessageW(L"TaskbarCreated")) {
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
  if (!window_) return;
  tray_.emplace(window_.get(), kTrayMessage, std::move(shell));
  accept_from_shell(window_.get(), taskbar_created_);
  accept_from_shell(window_.get(), kTrayMessage);
}

WindowLoop::~WindowLoop() {
  // The icon and the window go first: both may still talk to the shell.
  tray_.reset();
  window_.reset();
  if (com_entered_) ::CoUninitialize();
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

void WindowLoop::withdraw_tray() {
  if (!window_) return;
  // The icon belongs to the window's thread; a sent message runs there, also while a menu
  // or a message box has its own loop.
  DWORD_PTR ignored = 0;
  (void)::SendMessageTimeoutW(window_.get(), kWithdrawTrayMessage, 0, 0, SMTO_NORMAL, kWithdrawWaitMs, &ignored);
}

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
    case kToastClickedMessage:
      on_toast_click();
      return true;
    default:
      return false;
  }
}

bool WindowLoop::handle_window_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER) return on_timer(wparam);
  if (message == kWithdrawTrayMessage) {
    tray_.reset();  // its destructor takes the icon out of the notification area
    return true;
  }
  if (message == kTrayMessage) {
    on_tray_event(wparam, lparam);
    return true;
  }
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    if (tray_) tray_->shell_restarted();
    return true;
  }
  // A screen of another scale, or new icon metrics: the tray may want another size. The
  // messages go on to the default handling as well.
  if (message == WM_DPICHANGED || message == WM_DISPLAYCHANGE || message == WM_SETTINGCHANGE) {
    if (tray_) tray_->metrics_changed();
  }
  return false;
}

bool WindowLoop::on_timer(UINT_PTR timer) {
  if (timer == kWakeTimer) {
    ::KillTimer(window_.get(), kWakeTimer);
    if (handler_ != nullptr) {
      handler_->on_wake();
    } else {
      wake_missed_ = true;
    }
    return true;
  }
  if (timer == kTrayRetryTimer && tray_) {
    tray_->retry();
    return true;
  }
  return false;
}

void WindowLoop::on_tray_event(WPARAM wparam, LPARAM lparam) {
  // One menu at a time: a click that arrives while it shows is the one closing it.
  if (!tray_ || handler_ == nullptr || open_menu_ != nullptr) return;
  POINT at{};
  if (tray_->version_4()) {
    const UINT event = LOWORD(lparam);
    if (event != NIN_SELECT && event != NIN_KEYSELECT && event != WM_CONTEXTMENU) return;
    at.x = static_cast<short>(LOWORD(wparam));
    at.y = static_cast<short>(HIWORD(wparam));
  } else {
    const auto event = static_cast<UINT>(lparam);
    if (event != WM_LBUTTONUP && event != WM_RBUTTONUP) return;
    ::GetCursorPos(&at);
  }
  open_menu(at);
}

void WindowLoop::on_toast_click() {
  if (!tray_ || handler_ == nullptr || open_menu_ != nullptr) return;
  // The pointer is on the notification, far from the tray: the menu opens at the icon
  // when the shell says where it is.
  POINT at{};
  if (const auto place = tray_->placement()) {
    at.x = place->left + (place->right - place->left) / 2;
    at.y = place->top + (place->bottom - place->top) / 2;
  } else {
    ::GetCursorPos(&at);
  }
  open_menu(at);
}

void WindowLoop::open_menu(POINT at) {
  handler_->on_tray_click();
  show_menu(at);
}

void WindowLoop::show_menu(POINT at) {
  if (menu_tree_.empty()) return;
  const std::optional<PopupMenu> popup = build_popup(menu_tree_);
  if (!popup) return;
  HWND hwnd = window_.get();
  // A popup owned by a window in the background would not close when the person clicks
  // elsewhere.
  ::SetForegroundWindow(hwnd);
  const UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN |
                     (::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
  // The handler may change labels while the menu's own loop runs: they go to this menu too.
  open_menu_ = &*popup;
  const BOOL command = ::TrackPopupMenuEx(popup->menu.get(), flags, at.x, at.y, hwnd, nullptr);
  open_menu_ = nullptr;
  // Without a message after the menu, the next one opened from the tray can close at once.
  ::PostMessageW(hwnd, WM_NULL, 0, 0);
  if (command <= 0 || handler_ == nullptr) return;
  if (const auto id = id_of_command(popup->ids, static_cast<UINT>(command))) handler_->on_menu_item(*id);
}

void WindowLoop::set_tray_icon(int state, const TrayPainter& draw) {
  (void)state;  // the picture already shows it
  if (tray_) tray_->set_picture(draw);
}

void WindowLoop::set_tray_tooltip(const std::string& text) {
  if (tray_) tray_->set_tooltip(text);
}

void WindowLoop::install_tray_menu(const std::vector<MenuItem>& tree) { menu_tree_ = tree; }

void WindowLoop::update_tray_entries(const std::vector<MenuItem>& entries) {
  update_tree(menu_tree_, entries);
  if (open_menu_ != nullptr) update_popup(*open_menu_, entries);
}

void WindowLoop::wake_after(std::chrono::milliseconds delay) {
  if (!window_) return;
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  // The same timer again: a later request replaces the earlier one.
  ::SetTimer(window_.get(), kWakeTimer, static_cast<UINT>(ms), nullptr);
}

LRESULT CALLBACK WindowLoop::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WindowLoop*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr && (self->handle(message) || self->handle_window_message(message, wparam, lparam))) return 0;
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

void WindowLoop::run(UiHandler& handler) {
  handler_ = &handler;
  // Only while the loop runs: a click delivered then has a handler to show the menu.
  const ToastActivator activator([this] { (void)post(kToastClickedMessage); });
  handler.on_start();
  if (model_changed_missed_) {
    model_changed_missed_ = false;
    model_changed_pending_ = false;
    handler.on_model_changed();
  }
  if (wake_missed_) {
    wake_missed_ = false;
    handler.on_wake();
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
