// Paths and UTF-8 text. The program keeps text in UTF-8; a std::filesystem::path built
// from a plain std::string would be read in the ANSI code page on Windows, so every
// conversion goes through these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lw {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace lw
