// The two pictures the program draws itself, so it ships no image files: the tray icon
// (a laptop with its lid raised, in the colour of the icon state) and the application
// icon the desktop notifications show, plus the PNG writer for the latter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lw {

// 8-bit RGBA, rows from top to bottom, four bytes a pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Both pictures are drawn at any size from the same shapes in unit coordinates, each pixel
// sampled 4 by 4 times; a size of 0 or less, or above kMaxPictureSize, draws nothing.
inline constexpr int kMaxPictureSize = 1024;

// The tray picture for an icon state: 0 grey (idle), 1 green with a filled lid (keeping
// awake), 2 green with only the lid's rim (wants to, but blocked). Any other value draws
// state 0. 32 by 32 pixels unless the tray asks for another size.
inline constexpr int kTrayPictureSize = 32;
Picture draw_tray_picture(int icon_state, int size = kTrayPictureSize);

// The application icon: the laptop in white on a rounded green tile. icon.png holds it at
// 128 by 128 pixels.
inline constexpr int kAppIconSize = 128;
Picture draw_app_icon(int size = kAppIconSize);

// The sizes of the program file's icon on Windows: the small and large icon sizes at the
// common screen scales, and the one Explorer shows for large tiles.
inline constexpr int kAppIconFileSizes[] = {16, 20, 24, 32, 48, 256};
// The application icon at each of those sizes as an .ico file's bytes.
std::string draw_app_icon_file();

// The picture as a PNG file's bytes (8-bit RGBA, stored without compression). A picture
// whose buffer does not match its size gives an empty string.
std::string encode_png(const Picture& picture);

// Square pictures of 1 to 256 pixels as an .ico file's bytes, in the order given: each
// below 256 pixels as a 32-bit bitmap with its transparency mask, the 256-pixel one as a
// PNG, as Windows and other readers expect. An empty string when there is no picture, one
// is not square, is larger than 256 or does not match its buffer.
std::string encode_ico(const std::vector<Picture>& pictures);

}  // namespace lw
