// The .ico writer for the program file's icon on Windows: a directory of entries, then
// each picture. Below 256 pixels a picture is a device-independent bitmap (32-bit colour
// with its alpha, rows bottom to top, then the one-bit mask), which every Windows reader
// takes at the small sizes; the 256-pixel one is a PNG, as Windows wants it there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "icon/picture.h"

namespace lw {
namespace {

constexpr int kLargest = 256;
constexpr std::size_t kDirectoryBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kBitmapHeaderBytes = 40;

void put_u16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

bool usable(const Picture& picture) {
  return picture.width > 0 && picture.width <= kLargest && picture.height == picture.width &&
         picture.rgba.size() == static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4;
}

std::string bitmap_entry(const Picture& picture) {
  const auto side = static_cast<std::size_t>(picture.width);
  // Mask rows are padded to whole 32-bit words.
  const std::size_t mask_stride = (side + 31) / 32 * 4;
  std::string out;
  out.reserve(kBitmapHeaderBytes + side * side * 4 + mask_stride * side);
  put_u32(out, kBitmapHeaderBytes);
  put_u32(out, static_cast<std::uint32_t>(side));
  put_u32(out, static_cast<std::uint32_t>(side * 2));  // the colour rows and the mask rows together
  put_u16(out, 1);                                     // planes
  put_u16(out, 32);                                    // bits per pixel
  put_u32(out, 0);                                     // no compression
  put_u32(out, static_cast<std::uint32_t>(side * side * 4 + mask_stride * side));
  for (int i = 0; i < 4; ++i) put_u32(out, 0);  // resolution and palette: none
  for (std::size_t row = side; row-- > 0;) {
    for (std::size_t column = 0; column < side; ++column) {
      const std::uint8_t* pixel = &picture.rgba[(row * side + column) * 4];
      out.push_back(static_cast<char>(pixel[2]));
      out.push_back(static_cast<char>(pixel[1]));
      out.push_back(static_cast<char>(pixel[0]));
      out.push_back(static_cast<char>(pixel[3]));
    }
  }
  // A set bit lets the screen through: the fully transparent pixels, for readers that
  // look at the mask rather than the alpha.
  for (std::size_t row = side; row-- > 0;) {
    std::string bits(mask_stride, '\0');
    for (std::size_t column = 0; column < side; ++column) {
      if (picture.rgba[(row * side + column) * 4 + 3] == 0) {
        bits[column / 8] = static_cast<char>(static_cast<std::uint8_t>(bits[column / 8]) | (0x80u >> (column % 8)));
      }
    }
    out += bits;
  }
  return out;
}

}  // namespace

std::string encode_ico(const std::vector<Picture>& pictures) {
  if (pictures.empty() || pictures.size() > 0xFFFF) return {};
  std::vector<std::string> images;
  images.reserve(pictures.size());
  for (const Picture& picture : pictures) {
    if (!usable(picture)) return {};
    images.push_back(picture.width == kLargest ? encode_png(picture) : bitmap_entry(picture));
    if (images.back().empty()) return {};
  }
  std::string out;
  put_u16(out, 0);  // reserved
  put_u16(out, 1);  // an icon, not a cursor
  put_u16(out, static_cast<std::uint32_t>(pictures.size()));
  std::size_t offset = kDirectoryBytes + kEntryBytes * pictures.size();
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    // One byte each: 256 is written as 0.
    const auto side = static_cast<char>(pictures[i].width == kLargest ? 0 : pictures[i].width);
    out.push_back(side);
    out.push_back(side);
    out.push_back(0);  // no palette
    out.push_back(0);  // reserved
    put_u16(out, 1);   // planes
    put_u16(out, 32);  // bits per pixel
    put_u32(out, static_cast<std::uint32_t>(images[i].size()));
    put_u32(out, static_cast<std::uint32_t>(offset));
    offset += images[i].size();
  }
  for (const std::string& image : images) out += image;
  return out;
}

}  // namespace lw
