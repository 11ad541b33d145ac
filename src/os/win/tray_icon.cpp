#include "os/win/tray_icon.h"

#include <cstring>
#include <iterator>

#include "os/win/dynamic_api.h"
#include "os/win/text.h"

namespace lw::os::win {
namespace {

// We show one icon, so its number within our window is fixed.
constexpr UINT kIconId = 1;
constexpr std::size_t kTipCapacity = std::size(NOTIFYICONDATAW{}.szTip);
constexpr UINT kDefaultDpi = 96;
constexpr int kDefaultSide = 16;
// Far beyond any screen's small icon; a metric above it is a fault, not a size.
constexpr int kLargestSide = 256;

}  // namespace

int small_icon_side(UINT dpi) {
  if (dpi == 0) dpi = kDefaultDpi;
  // Windows 10 1607 and later. GetSystemMetrics alone answers for the scale this process
  // was started under, which is not the taskbar's on a second screen.
  using ForDpi = int(WINAPI*)(int index, UINT dpi);
  static const auto for_dpi = load_function<ForDpi>(L"user32.dll", "GetSystemMetricsForDpi");
  int side = for_dpi != nullptr ? for_dpi(SM_CXSMICON, dpi) : 0;
  // Otherwise 16 at 100 %, scaled and rounded as the system scales its metrics.
  if (side <= 0 || side > kLargestSide) side = ::MulDiv(kDefaultSide, static_cast<int>(dpi), kDefaultDpi);
  return side < 1 || side > kLargestSide ? kDefaultSide : side;
}

UINT tray_dpi() {
  using WindowDpi = UINT(WINAPI*)(HWND window);
  using SystemDpi = UINT(WINAPI*)();
  static const auto window_dpi = load_function<WindowDpi>(L"user32.dll", "GetDpiForWindow");
  static const auto system_dpi = load_function<SystemDpi>(L"user32.dll", "GetDpiForSystem");
  if (window_dpi != nullptr) {
    if (const HWND taskbar = ::FindWindowW(L"Shell_TrayWnd", nullptr)) {
      if (const UINT dpi = window_dpi(taskbar); dpi != 0) return dpi;
    }
  }
  if (system_dpi != nullptr) {
    if (const UINT dpi = system_dpi(); dpi != 0) return dpi;
  }
  return kDefaultDpi;
}

TrayShell real_tray_shell() {
  return {[](DWORD message, NOTIFYICONDATAW* data) { return ::Shell_NotifyIconW(message, data); },
          [] { return small_icon_side(tray_dpi()); }};
}

std::optional<IconBits> icon_bits(const std::vector<std::uint8_t>& rgba, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  if (rgba.size() != w * h * 4) return std::nullopt;
  const std::size_t mask_stride = (w + 15) / 16 * 2;
  IconBits bits;
  bits.bgra.resize(rgba.size());
  bits.mask.assign(mask_stride * h, 0);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t at = (y * w + x) * 4;
      bits.bgra[at] = rgba[at + 2];
      bits.bgra[at + 1] = rgba[at + 1];
      bits.bgra[at + 2] = rgba[at];
      bits.bgra[at + 3] = rgba[at + 3];
      if (rgba[at + 3] == 0) bits.mask[y * mask_stride + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
  }
  return bits;
}

Icon make_icon(const std::vector<std::uint8_t>& rgba, int width, int height) {
  const auto bits = icon_bits(rgba, width, height);
  if (!bits) return {};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: rows top to bottom, as the picture has them
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  GdiObject color(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
  if (!color || pixels == nullptr) return {};
  std::memcpy(pixels, bits->bgra.data(), bits->bgra.size());
  GdiObject mask(::CreateBitmap(width, height, 1, 1, bits->mask.data()));
  if (!mask) return {};
  ICONINFO icon{};
  icon.fIcon = TRUE;
  icon.hbmMask = static_cast<HBITMAP>(mask.get());
  icon.hbmColor = static_cast<HBITMAP>(color.get());
  // The icon gets copies of both bitmaps; ours go when this returns.
  return Icon(::CreateIconIndirect(&icon));
}

std::wstring tip_text(std::string_view utf8, std::size_t capacity) {
  std::wstring tip = widen(utf8);
  if (capacity == 0) return {};
  if (tip.size() <= capacity - 1) return tip;
  std::size_t keep = capacity - 1;
  if (tip[keep - 1] >= 0xD800 && tip[keep - 1] <= 0xDBFF) --keep;  // its low half would not fit
  tip.resize(keep);
  return tip;
}

TrayIcon::TrayIcon(HWND window, UINT callback_message, TrayShell shell)
    : window_(window), callback_message_(callback_message), shell_(std::move(shell)) {}

TrayIcon::~TrayIcon() {
  if (retrying_) ::KillTimer(window_, kTrayRetryTimer);
  if (added_) {
    NOTIFYICONDATAW gone = data(0);
    shell_.notify(NIM_DELETE, &gone);
  }
}

NOTIFYICONDATAW TrayIcon::data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = flags;
  data.uCallbackMessage = callback_message_;
  data.hIcon = icon_.get();
  // tip_ was fitted to the buffer when it was set, so the terminating NUL stays in place.
  std::copy(tip_.begin(), tip_.end(), std::begin(data.szTip));
  return data;
}

bool TrayIcon::redraw() {
  if (!draw_) return false;
  const int side = shell_.icon_side();
  Icon next = make_icon(draw_(side), side, side);
  if (!next) return false;
  // The shell keeps its own copy of the icon it shows, so the old handle can go now.
  icon_ = std::move(next);
  side_ = side;
  return true;
}

void TrayIcon::set_picture(UiLoop::TrayPainter draw) {
  draw_ = std::move(draw);
  if (!redraw()) return;
  if (added_) {
    modify(NIF_ICON);
  } else {
    add();
  }
}

void TrayIcon::set_tooltip(std::string_view utf8) {
  tip_ = tip_text(utf8, kTipCapacity);
  if (added_) modify(0);
}

void TrayIcon::shell_restarted() {
  added_ = false;
  version_4_ = false;
  // A restart is also how the taskbar takes a new scale.
  if (draw_ && shell_.icon_side() != side_) (void)redraw();
  add();
}

void TrayIcon::metrics_changed() {
  if (!draw_ || shell_.icon_side() == side_ || !redraw()) return;
  if (added_) modify(NIF_ICON);
}

std::optional<RECT> TrayIcon::placement() const {
  if (!added_) return std::nullopt;
  // Windows 7 and later.
  using GetRect = HRESULT(WINAPI*)(const NOTIFYICONIDENTIFIER* icon, RECT* place);
  static const auto get_rect = load_function<GetRect>(L"shell32.dll", "Shell_NotifyIconGetRect");
  if (get_rect == nullptr) return std::nullopt;
  NOTIFYICONIDENTIFIER icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window_;
  icon.uID = kIconId;
  RECT place{};
  if (FAILED(get_rect(&icon, &place)) || place.right <= place.left || place.bottom <= place.top) return std::nullopt;
  return place;
}

void TrayIcon::retry() {
  if (added_ || !icon_) {
    ::KillTimer(window_, kTrayRetryTimer);
    retrying_ = false;
    return;
  }
  add();
}

void TrayIcon::add() {
  if (window_ == nullptr || !icon_) return;
  NOTIFYICONDATAW icon = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  // A shell slow to answer can report a failed add that did happen: then the icon is
  // there to be modified.
  if (!shell_.notify(NIM_ADD, &icon) && !shell_.notify(NIM_MODIFY, &icon)) {
    keep_retrying();
    return;
  }
  added_ = true;
  if (retrying_) {
    ::KillTimer(window_, kTrayRetryTimer);
    retrying_ = false;
  }
  // Asked again after every add: the shell forgets it with the icon.
  NOTIFYICONDATAW version = data(0);
  version.uVersion = NOTIFYICON_VERSION_4;
  version_4_ = shell_.notify(NIM_SETVERSION, &version) != FALSE;
}

void TrayIcon::modify(UINT flags) {
  // Under version 4 the shell hides the standard tooltip of an icon changed without
  // NIF_SHOWTIP, so every change carries the tip and the flag, whatever else it changes.
  NOTIFYICONDATAW icon = data(flags | NIF_TIP | NIF_SHOWTIP);
  if (shell_.notify(NIM_MODIFY, &icon)) return;
  // The shell lost the icon without telling us (or is gone): put it back when it can.
  added_ = false;
  keep_retrying();
}

void TrayIcon::keep_retrying() {
  if (retrying_ || window_ == nullptr) return;
  retrying_ = ::SetTimer(window_, kTrayRetryTimer, kTrayRetryMs, nullptr) != 0;
}

}  // namespace lw::os::win
