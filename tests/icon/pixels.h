// Small helpers the icon tests share: one pixel's bytes and a fingerprint of a buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "icon/picture.h"

namespace lw::test {

using Rgba = std::array<int, 4>;

inline Rgba pixel(const Picture& picture, int c, int r) {
  const std::size_t at = (static_cast<std::size_t>(r) * picture.width + c) * 4;
  return {picture.rgba[at], picture.rgba[at + 1], picture.rgba[at + 2], picture.rgba[at + 3]};
}

// 64-bit FNV-1a: enough to pin a buffer's exact bytes in a test.
inline std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char byte : bytes) {
    hash ^= static_cast<std::uint8_t>(byte);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

inline std::uint64_t fnv1a64(const Picture& picture) {
  return fnv1a64(std::string_view(reinterpret_cast<const char*>(picture.rgba.data()), picture.rgba.size()));
}

}  // namespace lw::test
