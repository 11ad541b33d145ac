#include "common/utf16.h"

#include <cstdint>

#include "common/text.h"

namespace lw {
namespace {

void put_unit(std::string& out, std::uint16_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

std::uint16_t unit_at(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
}

}  // namespace

std::string utf16le_with_bom(std::string_view utf8) {
  std::string out;
  out.reserve(2 + utf8.size() * 2);
  put_unit(out, 0xFEFF);
  for (const char32_t c : utf8_decode(utf8)) {
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      put_unit(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      put_unit(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      put_unit(out, static_cast<std::uint16_t>(c));
    }
  }
  return out;
}

std::optional<std::string> utf8_from_utf16le_with_bom(std::string_view bytes) {
  if (bytes.size() % 2 != 0 || bytes.size() < 2 || unit_at(bytes, 0) != 0xFEFF) return std::nullopt;
  std::u32string text;
  text.reserve(bytes.size() / 2);
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    const std::uint16_t unit = unit_at(bytes, i);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const std::uint16_t low = unit_at(bytes, i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        text.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    text.push_back(unit >= 0xD800 && unit < 0xE000 ? U'\uFFFD' : static_cast<char32_t>(unit));
  }
  return utf8_encode(text);
}

}  // namespace lw
