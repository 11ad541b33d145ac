// Writes the application icon, the picture the notifications show, as a PNG file: the
// icon of the Linux desktop entry.
#include <cstdio>
#include <string>

#include "icon/picture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: lidwarden-icon-png FILE\n", stderr);
    return 2;
  }
  const std::string png = lw::encode_png(lw::draw_app_icon());
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(png.data(), 1, png.size(), out) == png.size();
  if (std::fclose(out) != 0 || !written || png.empty()) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
