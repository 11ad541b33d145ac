#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace lw {
namespace {

struct LowerPair {
  std::uint32_t from;
  std::uint32_t to;
};

constexpr LowerPair kLower[] = {
#include "common/lowercase_table.inc"
};

void lower_into(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
    return;
  }
  if (c == 0x130) {  // capital I with dot above keeps its dot
    out.push_back(U'i');
    out.push_back(0x307);
    return;
  }
  const auto it = std::lower_bound(std::begin(kLower), std::end(kLower), static_cast<std::uint32_t>(c),
                                   [](const LowerPair& p, std::uint32_t v) { return p.from < v; });
  out.push_back(it != std::end(kLower) && it->from == c ? static_cast<char32_t>(it->to) : c);
}

}  // namespace

std::u32string utf8_decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, c = b & 0x07, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= text.size() || (byte(j) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (byte(j) & 0x3F);
    }
    if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // Replace the maximal bad prefix and carry on after it.
      out.push_back(0xFFFD);
      i = j;
      continue;
    }
    out.push_back(c);
    i = j;
  }
  return out;
}

std::string utf8_encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string to_lower(std::string_view text) {
  // Plain ASCII is the common case: no decoding needed.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  std::u32string lowered;
  for (char32_t c : utf8_decode(text)) lower_into(c, lowered);
  return utf8_encode(lowered);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim(std::string_view text) {
  const std::u32string chars = utf8_decode(text);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && is_unicode_space(chars[begin])) ++begin;
  while (end > begin && is_unicode_space(chars[end - 1])) --end;
  if (begin == 0 && end == chars.size()) return std::string(text);
  return utf8_encode(std::u32string_view(chars).substr(begin, end - begin));
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::u32string current;
  for (char32_t c : utf8_decode(text)) {
    if (is_unicode_space(c)) {
      if (!current.empty()) words.push_back(utf8_encode(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) words.push_back(utf8_encode(current));
  return words;
}

std::vector<std::string> command_line_words(std::string_view text) {
  std::vector<std::string> words = split_words(text);
  for (auto& w : words) {
    const auto begin = w.find_first_not_of('"');
    if (begin == std::string::npos) {
      w.clear();
      continue;
    }
    w = w.substr(begin, w.find_last_not_of('"') - begin + 1);
  }
  // A piece of quotes alone says nothing.
  std::erase_if(words, [](const std::string& w) { return w.empty(); });
  return words;
}

std::string first_scalars(std::string_view text, std::size_t count) {
  const std::u32string chars = utf8_decode(text);
  if (chars.size() <= count) return utf8_encode(chars);
  return utf8_encode(std::u32string_view(chars).substr(0, count));
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::string printable(std::string_view text) {
  // Plain ASCII without controls, the usual case, comes back as it is.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return std::string(text);
  std::u32string kept;
  for (const char32_t c : utf8_decode(text)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    kept.push_back(c);
  }
  return utf8_encode(kept);
}

}  // namespace lw
