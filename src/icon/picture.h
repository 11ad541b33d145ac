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

// The 32-by-32 tray picture for an icon state: 0 grey (idle), 1 green with a filled lid
// (keeping awake), 2 green with only the lid's rim (wants to, but blocked). Any other value
// draws state 0.
Picture draw_tray_picture(int icon_state);

// The 128-by-128 application icon: the laptop in white on a rounded green tile.
Picture draw_app_icon();

// The picture as a PNG file's bytes (8-bit RGBA, stored without compression). A picture
// whose buffer does not match its size gives an empty string.
std::string encode_png(const Picture& picture);

}  // namespace lw
