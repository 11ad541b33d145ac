// The notification-area icon: its picture, its tooltip, and keeping it there while the
// shell comes and goes. UI thread only.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/win/handle.h"

namespace lw::os::win {

// An RGBA picture (rows top to bottom) in the two bitmaps an icon is made of.
struct IconBits {
  // Top-down 32-bit colour rows in Windows' byte order (blue, green, red, alpha), alpha
  // left straight: icons are not premultiplied.
  std::vector<std::uint8_t> bgra;
  // One bit per pixel, most significant first, rows padded to 16 bits as monochrome
  // bitmaps want; a set bit lets the screen show through (the pixel's alpha is 0).
  std::vector<std::uint8_t> mask;
};

// Nothing when `rgba` does not hold width x height pixels.
std::optional<IconBits> icon_bits(const std::vector<std::uint8_t>& rgba, int width, int height);

// An icon of that picture; empty when the system refuses.
Icon make_icon(const std::vector<std::uint8_t>& rgba, int width, int height);

// The tooltip as it fits a buffer of `capacity` UTF-16 units with its terminating NUL:
// at most capacity - 1 units, never half a surrogate pair.
std::wstring tip_text(std::string_view utf8, std::size_t capacity);

// The timer the icon uses on its window to retry adding itself; the window's owner hands
// WM_TIMER with this id to TrayIcon::retry().
inline constexpr UINT_PTR kTrayRetryTimer = 0x4C57;
// How often to try while the shell is not there (at login, before the taskbar is up).
inline constexpr UINT kTrayRetryMs = 2000;

class TrayIcon {
 public:
  // `window` receives `callback_message` for clicks on the icon and the retry timer.
  TrayIcon(HWND window, UINT callback_message);
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  // The first picture puts the icon in the notification area; later ones replace it.
  void set_picture(const std::vector<std::uint8_t>& rgba);
  // Shown from the first picture on.
  void set_tooltip(std::string_view utf8);
  // The taskbar came back (Explorer restarted) and forgot our icon.
  void shell_restarted();
  // The retry timer fired.
  void retry();
  // Whether the shell speaks the newer callback form: the event in the low word of the
  // message's lParam, the anchor point in wParam. Otherwise lParam is the mouse message.
  bool version_4() const { return version_4_; }

 private:
  NOTIFYICONDATAW data(UINT flags) const;
  void add();
  void modify(UINT flags);
  void keep_retrying();

  const HWND window_;
  const UINT callback_message_;
  Icon icon_;
  std::wstring tip_;
  bool added_ = false;
  bool retrying_ = false;
  bool version_4_ = false;
};

}  // namespace lw::os::win
