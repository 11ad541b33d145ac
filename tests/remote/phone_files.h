// Reading and planting the phone files of a test's data directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace lw::remote::test {

// Bytes 0..31 and 200..231 as base64url: the second uses both "-" and "_".
inline constexpr const char* kKeyA = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
inline constexpr const char* kKeyB = "yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc";

inline std::string bytes_from(int first) {
  std::string out;
  for (int i = 0; i < 32; ++i) out += static_cast<char>(first + i);
  return out;
}

inline std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void put_bytes(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The protected key members masked, so a file's other bytes can be compared exactly.
inline std::string masked(const std::string& text) {
  static const std::regex protected_key("\"key\": \"protected:[A-Za-z0-9_-]+\"");
  return std::regex_replace(text, protected_key, "\"key\": \"<protected>\"");
}

// The names (relative to `dir`) of every file under it whose bytes hold `needle`.
inline std::vector<std::string> files_holding(const std::filesystem::path& dir, const std::string& needle) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const auto bytes = read_bytes(entry.path());
    if (bytes && bytes->find(needle) != std::string::npos) {
      out.push_back(entry.path().lexically_relative(dir).generic_string());
    }
  }
  return out;
}

// The key a pairing page's link carries (after "#k=", up to the next "&" or "<").
inline std::string link_key(const std::string& page) {
  const auto at = page.find("#k=");
  if (at == std::string::npos) return {};
  const auto end = page.find_first_of("&<\"", at + 3);
  return page.substr(at + 3, end - at - 3);
}

}  // namespace lw::remote::test
