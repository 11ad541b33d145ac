#include "remote/relay_files.h"

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "support/temp_dir.h"

namespace lw::remote {
namespace {

TEST(RelayCursor, ReadingRule) {
  const struct {
    const char* text;
    std::optional<std::string> cursor;
  } cases[] = {
      {"1700000000", "1700000000"},
      {" 1700000000\r\n", "1700000000"},
      {"0", "0"},
      {"123456789012", "123456789012"},
      {"1234567890123", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"17 00", std::nullopt},
      {"1e9", std::nullopt},
      {"\xD9\xA1\xD9\xA2", std::nullopt},  // Arabic-Indic digits are not ASCII digits
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cursor(c.text), c.cursor) << c.text;
}

TEST(RelayCursor, WrittenInPlaceAsBareDigits) {
  test::TempDir dir;
  EXPECT_EQ(read_cursor(dir.path()), std::nullopt);
  write_cursor(dir.path(), "1700000123");
  EXPECT_EQ(read_file(dir / kCursorFile), "1700000123");
  EXPECT_EQ(read_cursor(dir.path()), "1700000123");
  write_cursor(dir.path(), "9");
  EXPECT_EQ(read_file(dir / kCursorFile), "9");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file";
}

TEST(RelaySeen, ReadingRule) {
  const std::string long_id(64, 'x');
  const std::string text = "a\t100\n"
                           "b\t200\tmore\n"        // the time is everything after the first tab
                           "\t300\n"               // empty id
                           + std::string(65, 'y') + "\t1\n" +  // id too long
                           long_id + "\t400\n"
                           "c\t\n"                 // no time
                           "d\t-5\n"
                           "e\t+5\n"
                           "f 500\n"               // no tab
                           "a\t999\n"              // a repeated id keeps its first line
                           "g\t99999999999999999999999\n"  // past 64 bits
                           "h\t600\r\n"
                           "\n"
                           "i\t700";               // the last line may lack its newline
  const std::vector<SeenEntry> expected = {{"a", 100}, {long_id, 400}, {"h", 600}, {"i", 700}};
  EXPECT_EQ(parse_seen(text), expected);
}

TEST(RelaySeen, WrittenWholeInArrivalOrder) {
  test::TempDir dir;
  write_seen(dir.path(), {{"first", 1700000100}, {"second", 1699999999}, {"tab\there", 5}, {"line\nbreak", 6}});
  EXPECT_EQ(read_file(dir / kSeenFile), "first\t1700000100\nsecond\t1699999999\n");
  write_seen(dir.path(), {});
  EXPECT_EQ(read_file(dir / kSeenFile), "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file";
}

}  // namespace
}  // namespace lw::remote
