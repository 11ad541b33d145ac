#include "common/xml_text.h"

#include <gtest/gtest.h>

namespace lw {
namespace {

using namespace std::string_literals;

TEST(XmlEscape, TurnsMarkupIntoTextAndDropsWhatXmlCannotCarry) {
  const struct {
    std::string in;
    const char* full;     // xml_escape
    const char* content;  // xml_escape_content
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {"", "", ""},
      {"a & b", "a &amp; b", "a &amp; b"},
      {"</text><image src='x'/>", "&lt;/text&gt;&lt;image src=&apos;x&apos;/&gt;",
       "&lt;/text&gt;&lt;image src='x'/&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;", "say \"hi\""},
      {"&amp;", "&amp;amp;", "&amp;amp;"},  // escaped once more, never taken as already escaped
      {"]]>", "]]&gt;", "]]&gt;"},
      {"Lidwarden \xc2\xb7 \xc3\xa9 \xf0\x9f\x92\xbb", "Lidwarden \xc2\xb7 \xc3\xa9 \xf0\x9f\x92\xbb",
       "Lidwarden \xc2\xb7 \xc3\xa9 \xf0\x9f\x92\xbb"},  // · é and a laptop emoji pass through
      {"tab\tline\ncr\r", "tab\tline\ncr\r", "tab\tline\ncr\r"},
      {"nul\0bell\x07" "esc\x1b" "end"s, "nulbellescend", "nulbellescend"},
      {"non\xef\xbf\xbe" "char\xef\xbf\xbf", "nonchar", "nonchar"},  // U+FFFE, U+FFFF
      {"bad\xff" "byte\xc3", "bad\xef\xbf\xbd" "byte\xef\xbf\xbd", "bad\xef\xbf\xbd" "byte\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(xml_escape(c.in), c.full);
    EXPECT_EQ(xml_escape_content(c.in), c.content);
  }
}

}  // namespace
}  // namespace lw
