#include "common/xml_text.h"

#include "common/text.h"

namespace lw {
namespace {

bool allowed_in_xml(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return c != 0xFFFE && c != 0xFFFF;
}

std::string escape(std::string_view text, bool quotes) {
  std::u32string out;
  out.reserve(text.size());
  const auto put = [&out](std::u32string_view entity) { out.append(entity); };
  for (const char32_t c : utf8_decode(text)) {
    if (!allowed_in_xml(c)) continue;
    switch (c) {
      case '&': put(U"&amp;"); break;
      case '<': put(U"&lt;"); break;
      case '>': put(U"&gt;"); break;
      case '"':
        if (quotes) put(U"&quot;"); else out.push_back(c);
        break;
      case '\'':
        if (quotes) put(U"&apos;"); else out.push_back(c);
        break;
      default: out.push_back(c);
    }
  }
  return utf8_encode(out);
}

}  // namespace

std::string xml_escape(std::string_view text) { return escape(text, true); }
std::string xml_escape_content(std::string_view text) { return escape(text, false); }

}  // namespace lw
