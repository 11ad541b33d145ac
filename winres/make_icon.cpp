// Writes the program file's icon, drawn by the program's own icon code, for the resource
// compiler: make_icon FILE. Built for and run on the build machine.
#include <cstdio>
#include <string>

#include "icon/picture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_icon FILE\n", stderr);
    return 2;
  }
  const std::string bytes = lw::draw_app_icon_file();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "%s: could not write the icon\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
