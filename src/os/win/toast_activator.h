// Clicks on our notifications, the way Windows brings them back to a desktop program that
// is not installed as a package: the notification platform creates a COM class that the
// program's Start-menu shortcut names (its System.AppUserModel.ToastActivatorCLSID) and
// calls its INotificationActivationCallback::Activate. A running program registers the
// class itself; when none runs, COM starts the program registered for the class (with the
// argument "-Embedding"), which then registers it in turn.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <functional>
#include <string>

namespace lw::os::win {

// Our activator's class id, in the registry's braced form and as a GUID.
inline constexpr const wchar_t* kToastActivatorClassText = L"{69958C84-1C8F-400D-A2BE-2D0CEE16E760}";
inline constexpr GUID kToastActivatorClass = {
    0x69958c84, 0x1c8f, 0x400d, {0xa2, 0xbe, 0x2d, 0x0c, 0xee, 0x16, 0xe7, 0x60}};
// INotificationActivationCallback.
inline constexpr IID kIidNotificationActivationCallback = {
    0x53e31837, 0x6600, 0x4a81, {0x93, 0x95, 0x75, 0xcf, 0xfe, 0x74, 0x6f, 0x94}};

// The interface as documented (notificationactivationcallback.h, which mingw-w64 lacks).
struct NotificationUserInputData {
  LPCWSTR key;
  LPCWSTR value;
};
struct NotificationActivationCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Activate(LPCWSTR app_id, LPCWSTR arguments, const NotificationUserInputData* data,
                                             ULONG count) = 0;
};

// The key under HKEY_CURRENT_USER that tells COM which program serves the activator.
std::wstring toast_activator_server_key();

// Offers the activator to the notification platform while it lives. `clicked` runs on
// the thread that made this object, which must be in a single-threaded apartment and
// dispatch window messages (the UI thread): COM delivers the calls through them.
class ToastActivator {
 public:
  explicit ToastActivator(std::function<void()> clicked);
  ~ToastActivator();
  ToastActivator(const ToastActivator&) = delete;
  ToastActivator& operator=(const ToastActivator&) = delete;

  bool registered() const { return cookie_ != 0; }

 private:
  DWORD cookie_ = 0;
};

}  // namespace lw::os::win
