// The tray icon's picture and tooltip as the shell receives them: the icon's own bitmaps
// read back from a real HICON, and the tooltip fitted to the shell's buffer.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/icon/pixels.h"

#include "icon/picture.h"
#include "os/win/tray_icon.h"
#include "os/win/ui_loop.h"

namespace lw {
namespace {

using os::win::icon_bits;
using os::win::tip_text;

TEST(WinTrayIcon, PixelsBecomeBgraWithStraightAlphaAndTheMaskMarksTransparentOnes) {
  const std::vector<std::uint8_t> rgba = {
      10,  20,  30,  0,    // transparent, with colour left in it
      31,  168, 104, 255,  // opaque
      142, 142, 147, 128,  // half transparent
      0,   0,   0,   0,    // transparent
  };
  const auto bits = icon_bits(rgba, 2, 2);
  ASSERT_TRUE(bits);
  EXPECT_EQ(bits->bgra, (std::vector<std::uint8_t>{30, 20, 10, 0, 104, 168, 31, 255, 147, 142, 142, 128, 0, 0, 0, 0}));
  // Rows of 16 bits: the top row's first pixel and the bottom row's second show through.
  EXPECT_EQ(bits->mask, (std::vector<std::uint8_t>{0x80, 0x00, 0x40, 0x00}));
}

TEST(WinTrayIcon, APictureOfTheWrongSizeMakesNoIcon) {
  const std::vector<std::uint8_t> three_pixels(12, 255);
  EXPECT_FALSE(icon_bits(three_pixels, 2, 2));
  EXPECT_FALSE(icon_bits({}, 0, 0));
  EXPECT_FALSE(os::win::make_icon(three_pixels, 2, 2));
}

// What the shell gets: the icon's colour bitmap holds the tray picture with its alpha, and
// its mask lets exactly the fully transparent pixels through.
TEST(WinTrayIcon, TheIconHoldsTheTrayPictureAndItsMask) {
  const Picture picture = draw_tray_picture(1);
  const os::win::Icon icon = os::win::make_icon(picture.rgba, picture.width, picture.height);
  ASSERT_TRUE(icon);
  ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(icon.get(), &info));
  const os::win::GdiObject color(info.hbmColor);
  const os::win::GdiObject mask(info.hbmMask);
  ASSERT_TRUE(color);
  ASSERT_TRUE(mask);

  HDC screen = ::GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = 32;
  format.bmiHeader.biHeight = -32;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(32 * 32 * 4);
  const int color_rows =
      ::GetDIBits(screen, static_cast<HBITMAP>(color.get()), 0, 32, bgra.data(), &format, DIB_RGB_COLORS);
  // The mask read as 32-bit too: white (shows through) or black.
  std::vector<std::uint8_t> mask_pixels(32 * 32 * 4);
  BITMAPINFO mask_format = format;
  const int mask_rows = ::GetDIBits(screen, static_cast<HBITMAP>(mask.get()), 0, 32, mask_pixels.data(), &mask_format,
                                    DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  ASSERT_EQ(color_rows, 32);
  ASSERT_EQ(mask_rows, 32);

  int transparent = 0;
  int partial = 0;
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    const std::uint8_t* want = &picture.rgba[i * 4];
    const std::uint8_t* got = &bgra[i * 4];
    SCOPED_TRACE("pixel " + std::to_string(i));
    ASSERT_EQ(got[0], want[2]);
    ASSERT_EQ(got[1], want[1]);
    ASSERT_EQ(got[2], want[0]);
    ASSERT_EQ(got[3], want[3]);
    ASSERT_EQ(mask_pixels[i * 4] != 0, want[3] == 0);
    transparent += want[3] == 0;
    partial += want[3] != 0 && want[3] != 255;
  }
  // The picture has all three kinds of pixel, so the loop above saw each.
  EXPECT_GT(transparent, 0);
  EXPECT_GT(partial, 0);
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(WinTrayIcon, TheTooltipFitsTheShellsBufferWithoutSplittingACharacter) {
  const std::string face = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
  std::wstring fits(125, L'a');
  fits.push_back(L'\xD83D');
  fits.push_back(L'\xDE00');
  struct Case {
    const char* name;
    std::string text;
    std::wstring want;
  };
  const Case cases[] = {
      {"short", "Lidwarden", L"Lidwarden"},
      {"one unit too long", std::string(128, 'a'), std::wstring(127, L'a')},
      {"far too long", std::string(300, 'a'), std::wstring(127, L'a')},
      {"pair across the end", std::string(126, 'a') + face, std::wstring(126, L'a')},
      {"pair just fits", std::string(125, 'a') + face, fits},
      {"two-byte letters count once", repeat("\xC3\xA9", 130), std::wstring(127, L'\xE9')},
      {"invalid bytes", "a\xFF" "b", L"a\xFFFD" L"b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tip_text(c.text, 128), c.want);
  }
}

// What the notification area shows at each screen scale: Windows' small icon metric, as
// GetSystemMetricsForDpi gives it on Windows 10 and 11.
TEST(WinTrayIcon, TheSmallIconSideFollowsTheScale) {
  const struct {
    UINT dpi;
    int side;
  } cases[] = {{96, 16}, {120, 20}, {144, 24}, {192, 32}, {0, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(os::win::small_icon_side(c.dpi), c.side);
  }
}

// One call to the shell as a stand-in saw it.
struct ShellCall {
  DWORD message = 0;
  UINT flags = 0;
  std::wstring tip;
  int side = 0;                     // of the icon handed over, 0 when none
  std::vector<std::uint8_t> rgba;   // its colour bitmap, read back as RGBA
};

// The side and pixels of a real icon, from its colour bitmap.
void read_icon(HICON icon, ShellCall& call) {
  ICONINFO info{};
  if (icon == nullptr || !::GetIconInfo(icon, &info)) return;
  const os::win::GdiObject color(info.hbmColor);
  const os::win::GdiObject mask(info.hbmMask);
  BITMAP bitmap{};
  if (!::GetObjectW(color.get(), sizeof bitmap, &bitmap)) return;
  call.side = bitmap.bmWidth;
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = bitmap.bmWidth;
  format.bmiHeader.biHeight = -bitmap.bmHeight;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4);
  HDC screen = ::GetDC(nullptr);
  ::GetDIBits(screen, static_cast<HBITMAP>(color.get()), 0, bitmap.bmHeight, bgra.data(), &format, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  call.rgba = bgra;
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(call.rgba[i], call.rgba[i + 2]);
}

class FakeShell {
 public:
  os::win::TrayShell shell() {
    return {[this](DWORD message, NOTIFYICONDATAW* data) {
              if (message == NIM_DELETE) ++deletes;
              ShellCall call;
              call.message = message;
              call.flags = data->uFlags;
              call.tip = data->szTip;
              if (data->uFlags & NIF_ICON) read_icon(data->hIcon, call);
              calls.push_back(std::move(call));
              return TRUE;
            },
            [this] { return side; }};
  }
  std::vector<ShellCall> modifies() const {
    std::vector<ShellCall> out;
    for (const ShellCall& call : calls) {
      if (call.message == NIM_MODIFY) out.push_back(call);
    }
    return out;
  }

  std::vector<ShellCall> calls;
  int side = 24;
  std::atomic<int> deletes{0};  // read from other threads
};

std::vector<std::uint8_t> tray_rgba(int state, int side) { return draw_tray_picture(state, side).rgba; }

// The icon is drawn at the side the shell asks for, not scaled from another size; a new
// scale redraws it; and every change under notification version 4 carries the tooltip
// with NIF_SHOWTIP, without which that version hides the standard tooltip.
TEST(WinTrayIcon, PicturesAtTheShellsSizeAndEveryChangeKeepsTheTip) {
  FakeShell added;
  // The icon is added for a window; any will do for the stand-in.
  const HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  {
    os::win::TrayIcon tray(window, WM_APP, added.shell());
    // Before the first picture nothing reaches the shell.
    tray.set_tooltip("Lidwarden");
    EXPECT_TRUE(added.calls.empty());
    tray.set_picture([](int side) { return tray_rgba(0, side); });
    ASSERT_GE(added.calls.size(), 2u);
    EXPECT_EQ(added.calls[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(added.calls[0].side, 24);
    EXPECT_TRUE(added.calls[0].rgba == tray_rgba(0, 24));
    EXPECT_EQ(added.calls[0].tip, L"Lidwarden");
    EXPECT_EQ(added.calls.back().message, static_cast<DWORD>(NIM_SETVERSION));
    ASSERT_TRUE(tray.version_4());

    tray.set_tooltip("Lidwarden \xC2\xB7 Keeps working");
    tray.set_picture([](int side) { return tray_rgba(1, side); });
    added.side = 32;
    tray.metrics_changed();
    tray.metrics_changed();  // the same scale again: nothing to redraw
    const std::vector<ShellCall> changes = added.modifies();
    ASSERT_EQ(changes.size(), 3u);
    for (const ShellCall& change : changes) {
      EXPECT_EQ(change.flags & (NIF_TIP | NIF_SHOWTIP), static_cast<UINT>(NIF_TIP | NIF_SHOWTIP));
      EXPECT_EQ(change.tip, L"Lidwarden \x00B7 Keeps working");
    }
    EXPECT_EQ(changes[1].side, 24);
    EXPECT_TRUE(changes[1].rgba == tray_rgba(1, 24));
    EXPECT_EQ(changes[2].side, 32);
    EXPECT_TRUE(changes[2].rgba == tray_rgba(1, 32));
    added.calls.clear();
  }
  // Going, it takes the icon out of the notification area.
  ASSERT_EQ(added.calls.size(), 1u);
  EXPECT_EQ(added.calls[0].message, static_cast<DWORD>(NIM_DELETE));
  ::DestroyWindow(window);
}

// Quitting takes the icon out of the notification area from the engine's thread, and it is
// gone before the call returns (the process ends right after): otherwise a dead icon stays
// in the taskbar until the pointer passes over it.
class WithdrawOnStart : public os::UiHandler {
 public:
  WithdrawOnStart(os::win::WindowLoop& loop, FakeShell& shell) : loop_(loop), shell_(shell) {}
  void on_start() override {
    loop_.set_tray_icon(0, [](int side) { return tray_rgba(0, side); });
    engine_ = std::thread([this] {
      loop_.withdraw_tray();
      deletes_when_returned = shell_.deletes.load();
      loop_.stop();
    });
  }
  void on_model_changed() override {}
  void join() { engine_.join(); }
  std::atomic<int> deletes_when_returned{-1};

 private:
  os::win::WindowLoop& loop_;
  FakeShell& shell_;
  std::thread engine_;
};

TEST(WinTrayLoop, WithdrawingFromAnotherThreadRemovesTheIconBeforeItReturns) {
  FakeShell shell;
  os::win::WindowLoop loop(shell.shell());
  WithdrawOnStart handler(loop, shell);
  loop.run(handler);
  handler.join();
  EXPECT_EQ(handler.deletes_when_returned.load(), 1);
  ASSERT_FALSE(shell.calls.empty());
  EXPECT_EQ(shell.calls.front().message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(shell.calls.back().message, static_cast<DWORD>(NIM_DELETE));
}

}  // namespace
}  // namespace lw
