#include "common/text.h"

#include <gtest/gtest.h>

#include "common/app_name.h"

namespace lw {
namespace {

TEST(AppName, NormalisesPathsCaseAndTheExeEnding) {
  const struct { const char* in; const char* out; } cases[] = {
      {"Chrome.exe", "chrome"},
      {"C:\\Apps\\chrome.exe", "chrome"},
      {"/usr/bin/Chrome", "chrome"},
      {"chrome", "chrome"},
      {"CHROME.EXE", "chrome"},
      {"a/b\\c.EXE", "c"},
      {".exe", ".exe"},
      {"x.exe", "x"},
      {"ollama app.exe", "ollama app"},
      {"dir/", ""},
      {"setup.exe.exe", "setup.exe"},
      {"\xc3\x89" "DITEUR.exe", "\xc3\xa9" "diteur"},          // ÉDITEUR
      {"\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91", "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1"},  // ΣΟΦΙΑ
      {"\xc4\xb0stanbul", "i\xcc\x87stanbul"},                  // İ keeps its dot
      {"\xd0\x9f\xd0\xa0\xd0\x98\xd0\x9b\xd0\x9e\xd0\x96\xd0\x95\xd0\x9d\xd0\x98\xd0\x95.exe",
       "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbe\xd0\xb6\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xb5"},  // ПРИЛОЖЕНИЕ
      {"\xef\xbc\xa1pp", "\xef\xbd\x81pp"},                      // fullwidth A
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(app_name_of(c.in), c.out);
  }
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(utf8_encode(utf8_decode("a\xff" "b")), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(utf8_decode("\xe2\x82"), std::u32string(U"\xFFFD"));       // cut short
  EXPECT_EQ(utf8_decode("\xc0\xaf").size(), 2u);                        // overlong
  EXPECT_EQ(utf8_decode("\xed\xa0\x80"), std::u32string(U"\xFFFD\xFFFD\xFFFD").substr(0, 1));  // surrogate
  EXPECT_EQ(to_lower("A\xff"), "a\xef\xbf\xbd");
}

TEST(Text, TrimAndSplitUseUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\xc2\xa0 x y\t\xe3\x80\x80"), "x y");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(split_words("node\xe2\x80\x83\"C:\\My Tools\\x.js\"  --flag\n"),
            (std::vector<std::string>{"node", "\"C:\\My", "Tools\\x.js\"", "--flag"}));
  EXPECT_EQ(first_scalars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  // Command lines: quotes stripped from each piece, never grouping words.
  EXPECT_EQ(command_line_words("node \"C:\\My Tools\\cli.js\" \"\" \"--x\""),
            (std::vector<std::string>{"node", "C:\\My", "Tools\\cli.js", "--x"}));
}

}  // namespace
}  // namespace lw
