#include "os/guid_text.h"

namespace lw {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string guid_text(const os::Guid& guid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < guid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[guid[i] >> 4]);
    out.push_back(kDigits[guid[i] & 0xF]);
  }
  return out;
}

std::optional<os::Guid> parse_guid_text(std::string_view text) {
  if (text.size() >= 39) return std::nullopt;
  os::Guid guid{};
  std::size_t digits = 0;
  for (char c : text) {
    const int v = hex_value(c);
    if (v < 0) continue;
    if (digits == 32) return std::nullopt;
    guid[digits / 2] = static_cast<std::uint8_t>(guid[digits / 2] | (digits % 2 == 0 ? v << 4 : v));
    ++digits;
  }
  if (digits != 32) return std::nullopt;
  return guid;
}

os::Guid guid_of(std::string_view text) { return parse_guid_text(text).value_or(os::Guid{}); }

}  // namespace lw
