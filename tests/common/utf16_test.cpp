#include <gtest/gtest.h>

#include "common/utf16.h"

namespace lw {
namespace {

TEST(Utf16, EncodesWithTheMarkAndDecodesBack) {
  // "a", "é", the G clef (a surrogate pair), after FF FE.
  const std::string bytes = utf16le_with_bom("a\xC3\xA9\xF0\x9D\x84\x9E");
  EXPECT_EQ(bytes, std::string("\xFF\xFE" "a\0" "\xE9\0" "\x34\xD8\x1E\xDD", 10));
  EXPECT_EQ(utf8_from_utf16le_with_bom(bytes), "a\xC3\xA9\xF0\x9D\x84\x9E");
}

TEST(Utf16, DecodingRefusesOrRepairs) {
  const struct {
    std::string bytes;
    std::optional<std::string> text;
  } cases[] = {
      {std::string("a\0", 2), std::nullopt},                     // no mark
      {std::string("\xFE\xFF\0a", 4), std::nullopt},             // big-endian mark
      {std::string("\xFF\xFE" "a", 3), std::nullopt},            // odd count
      {std::string("\xFF\xFE", 2), ""},
      {std::string("\xFF\xFE\x34\xD8" "a\0", 6), "\xEF\xBF\xBD" "a"},  // high surrogate alone
      {std::string("\xFF\xFE\x1E\xDD", 4), "\xEF\xBF\xBD"},            // low surrogate alone
      {std::string("\xFF\xFE\x34\xD8", 4), "\xEF\xBF\xBD"},            // high surrogate at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(utf8_from_utf16le_with_bom(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace lw
