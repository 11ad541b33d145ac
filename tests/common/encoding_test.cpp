#include "common/encoding.h"

#include <gtest/gtest.h>

namespace lw {
namespace {

TEST(Base64Url, EncodesAndDecodesTheRfc4648VectorsWithoutPadding) {
  const struct { std::string_view bytes; const char* text; } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      // The two characters where base64url differs from base64 ("+" and "/").
      {"\xfb\xff", "-_8"},
      {"\xff\xfe\xfd", "__79"},
      {std::string_view("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64url_encode(c.bytes), c.text);
    EXPECT_EQ(base64url_decode(c.text), std::string(c.bytes));
  }
}

TEST(Base64Url, EveryByteValueSurvivesARoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (std::size_t cut = 0; cut < 3; ++cut) {
    const std::string part = bytes.substr(cut);
    EXPECT_EQ(base64url_decode(base64url_encode(part)), part);
  }
  // A phone key: 32 bytes are 43 characters.
  EXPECT_EQ(base64url_encode(bytes.substr(0, 32)).size(), 43u);
}

TEST(Base64Url, RefusesPaddingWhiteSpaceOtherCharactersAndImpossibleLengths) {
  const std::string_view refused[] = {
      "Zg==", "Zg=", "Zm8=", "=",                          // padding
      " Zm9v", "Zm9v ", "Zm 9v", "Zm9v\n", "\tZm9v", "Zm9v\r\n",  // white space
      "Zm+v", "Zm/v", "Zm9v.", "Zm9v~", "Zm9v%", "Zm9v\xc3\xa9",  // outside the alphabet
      std::string_view("Zm\0v", 4),
      "Z", "Zm9vY", "Zm9vYmFyY",                           // a remainder of one character
  };
  for (const auto text : refused) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(base64url_decode(text), std::nullopt);
  }
}

TEST(PercentEncode, KeepsUnreservedCharactersAndWritesEveryOtherByteInUppercaseHex) {
  const struct { std::string_view in; const char* out; } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"https://relay.example.org:8443/x", "https%3A%2F%2Frelay.example.org%3A8443%2Fx"},
      {"a b+c&d=e?f#g%h", "a%20b%2Bc%26d%3De%3Ff%23g%25h"},
      {"caf\xc3\xa9", "caf%C3%A9"},                        // UTF-8 bytes one by one
      {"\xe2\x9c\x93", "%E2%9C%93"},
      {std::string_view("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(percent_encode(c.in), c.out);
  }
}

}  // namespace
}  // namespace lw
