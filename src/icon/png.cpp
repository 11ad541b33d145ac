// A PNG writer just big enough for our own icon: one IDAT with stored (uncompressed)
// deflate blocks, so no compression library is needed and the bytes never vary.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "icon/picture.h"

namespace lw {

namespace {

constexpr std::size_t kMaxStoredBlock = 65535;

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto kCrcTable = make_crc_table();

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char byte : bytes) c = kCrcTable[(c ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t adler32(std::string_view bytes) {
  constexpr std::uint32_t kMod = 65521;
  std::uint32_t a = 1, b = 0;
  // 5552 bytes is the most that can be summed before b could pass 32 bits.
  for (std::size_t start = 0; start < bytes.size(); start += 5552) {
    const std::size_t end = std::min(bytes.size(), start + 5552);
    for (std::size_t i = start; i < end; ++i) {
      a += static_cast<std::uint8_t>(bytes[i]);
      b += a;
    }
    a %= kMod;
    b %= kMod;
  }
  return (b << 16) | a;
}

void put_u32_be(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

void put_u16_le(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// Length, type, data, then the CRC over type and data.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32_be(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t crc_from = out.size();
  out.append(type);
  out.append(data);
  put_u32_be(out, crc32(std::string_view(out).substr(crc_from)));
}

// A zlib stream of stored deflate blocks: header 0x78 0x01, blocks of at most 65535 bytes
// (only the last one flagged as last), the Adler-32 of the data.
std::string zlib_stored(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / kMaxStoredBlock * 5 + 16);
  out.push_back(static_cast<char>(0x78));
  out.push_back(static_cast<char>(0x01));
  std::size_t at = 0;
  do {
    const std::size_t length = std::min(kMaxStoredBlock, data.size() - at);
    const bool last = at + length == data.size();
    out.push_back(last ? 1 : 0);
    put_u16_le(out, static_cast<std::uint16_t>(length));
    put_u16_le(out, static_cast<std::uint16_t>(~length & 0xFFFF));
    out.append(data.substr(at, length));
    at += length;
  } while (at < data.size());
  put_u32_be(out, adler32(data));
  return out;
}

}  // namespace

std::string encode_png(const Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return {};
  const auto width = static_cast<std::size_t>(picture.width);
  const auto height = static_cast<std::size_t>(picture.height);
  const std::size_t row_bytes = width * 4;
  // A chunk holds at most 2^31 - 1 bytes; the stored blocks add a little to the pixels.
  constexpr std::size_t kMaxRaw = 0x7F000000;
  if (width > kMaxRaw / 4 || picture.rgba.size() / row_bytes != height || picture.rgba.size() % row_bytes != 0 ||
      height > kMaxRaw / (row_bytes + 1))
    return {};

  // Every row behind filter byte 0 (none).
  std::string raw;
  raw.reserve(height * (row_bytes + 1));
  for (std::size_t r = 0; r < height; ++r) {
    raw.push_back(0);
    raw.append(reinterpret_cast<const char*>(picture.rgba.data()) + r * row_bytes, row_bytes);
  }

  std::string header;
  put_u32_be(header, static_cast<std::uint32_t>(width));
  put_u32_be(header, static_cast<std::uint32_t>(height));
  header += std::string_view("\x08\x06\x00\x00\x00", 5);  // depth 8, RGBA, compression 0, filter method 0, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", zlib_stored(raw));
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace lw
