// The notification-area icon: its picture, its tooltip, and keeping it there while the
// shell comes and goes. UI thread only.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"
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

// The side of the small icon, the size the notification area shows, at `dpi` (96 is 100 %
// scale): the system's small icon metric for that scale, 16 when it cannot be had.
int small_icon_side(UINT dpi);
// The scale of the screen the taskbar is on, where the notification area lives; the
// system's scale when the taskbar cannot be asked, 96 when nothing answers.
UINT tray_dpi();

// What the icon asks of the shell, apart so a test can stand in for it.
struct TrayShell {
  // Shell_NotifyIconW.
  std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)> notify;
  // The side the icon's picture is drawn at: small_icon_side(tray_dpi()).
  std::function<int()> icon_side;
};
TrayShell real_tray_shell();

// The timer the icon uses on its window to retry adding itself; the window's owner hands
// WM_TIMER with this id to TrayIcon::retry().
inline constexpr UINT_PTR kTrayRetryTimer = 0x4C57;
// How often to try while the shell is not there (at login, before the taskbar is up).
inline constexpr UINT kTrayRetryMs = 2000;

class TrayIcon {
 public:
  // `window` receives `callback_message` for clicks on the icon and the retry timer.
  TrayIcon(HWND window, UINT callback_message, TrayShell shell = real_tray_shell());
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  // The first picture puts the icon in the notification area; later ones replace it.
  // `draw` paints it at the side the shell wants now, and again whenever that changes.
  void set_picture(UiLoop::TrayPainter draw);
  // Shown from the first picture on.
  void set_tooltip(std::string_view utf8);
  // The taskbar came back (Explorer restarted) and forgot our icon.
  void shell_restarted();
  // The screen's scale or the icon metrics may have changed: redraws the picture when
  // the shell now wants another size.
  void metrics_changed();
  // Where the icon is on the screen, when the shell says.
  std::optional<RECT> placement() const;
  // The retry timer fired.
  void retry();
  // Whether the shell speaks the newer callback form: the event in the low word of the
  // message's lParam, the anchor point in wParam. Otherwise lParam is the mouse message.
  bool version_4() const { return version_4_; }

 private:
  NOTIFYICONDATAW data(UINT flags) const;
  // Draws the picture at the shell's side; false when nothing could be made.
  bool redraw();
  void add();
  void modify(UINT flags);
  void keep_retrying();

  const HWND window_;
  const UINT callback_message_;
  const TrayShell shell_;
  UiLoop::TrayPainter draw_;
  int side_ = 0;  // of icon_
  Icon icon_;
  std::wstring tip_;
  bool added_ = false;
  bool retrying_ = false;
  bool version_4_ = false;
};

}  // namespace lw::os::win
