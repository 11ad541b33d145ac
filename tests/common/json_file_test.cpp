#include "common/json_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace lw {
namespace {

TEST(JsonFile, StoredFileFormIsTwoSpacePrettyInInsertionOrderWithoutNewline) {
  OrderedJson v = OrderedJson::object();
  v["zeta"] = 1.0;
  v["alpha"] = OrderedJson::array();
  v["mid"] = OrderedJson::object();
  v["list"] = {1, "two"};
  v["none"] = nullptr;
  v["text"] = "caf\xc3\xa9";
  EXPECT_EQ(to_file_text(v),
            "{\n  \"zeta\": 1.0,\n  \"alpha\": [],\n  \"mid\": {},\n  \"list\": [\n    1,\n"
            "    \"two\"\n  ],\n  \"none\": null,\n  \"text\": \"caf\xc3\xa9\"\n}");
}

TEST(JsonFile, ReplyFormIsCompactWithMembersInByteOrder) {
  Json v = Json::object();
  v["ok"] = true;
  v["Zed"] = 0.1;
  v["error"] = "x";
  v["_x"] = 3;
  EXPECT_EQ(to_reply_text(v), R"({"Zed":0.1,"_x":3,"error":"x","ok":true})");
}

TEST(JsonFile, NumbersUseTheShortestRoundTripForm) {
  const struct { double value; const char* text; } cases[] = {
      {1.0, "1.0"}, {0.1, "0.1"}, {1.5, "1.5"}, {1e21, "1e+21"}, {123456.789, "123456.789"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_reply_text(Json(c.value)), c.text);
  }
}

TEST(JsonFile, InvalidUtf8IsReplacedNotFatal) {
  OrderedJson v = {{"bad", std::string("a\xff" "b")}};
  EXPECT_EQ(to_file_text(v), "{\n  \"bad\": \"a\xef\xbf\xbd" "b\"\n}");
}

TEST(JsonFile, MalformedAndTooDeepTextGivesNothing) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string shallow = std::string(100, '[') + std::string(100, ']');
  for (const std::string& bad : {std::string("{"), std::string(""), std::string("{\"a\":1,}"), deep,
                                 std::string("[1] x"), std::string("\xff")}) {
    SCOPED_TRACE(bad.substr(0, 20));
    EXPECT_FALSE(parse_json(bad).has_value());
  }
  EXPECT_TRUE(parse_json(shallow).has_value());
  // Brackets inside strings do not count as nesting. (The quotes are set in place: GCC 12
  // at -O2 and above takes `"\"" + std::string(...)` for an out-of-bounds copy.)
  std::string brackets_in_text(502, '[');
  brackets_in_text.front() = '"';
  brackets_in_text.back() = '"';
  EXPECT_TRUE(parse_json(brackets_in_text).has_value());
}

TEST(JsonFile, TypedGettersRefuseOtherTypes) {
  const OrderedJson v = *parse_json(R"({"b":true,"n":-2.5,"s":"10","o":{}})");
  EXPECT_EQ(get_bool(v, "b"), true);
  EXPECT_EQ(get_number(v, "n"), -2.5);
  EXPECT_EQ(get_number(v, "s"), std::nullopt);  // a number in a string is not a number
  EXPECT_EQ(get_string(v, "s"), "10");
  EXPECT_EQ(get_bool(v, "n"), std::nullopt);
  EXPECT_EQ(get_string(v, "missing"), std::nullopt);
  EXPECT_EQ(get_bool(OrderedJson::array(), "b"), std::nullopt);
}

TEST(JsonFile, WholeNumbersSaturateAndDropFractions) {
  const struct { const char* text; std::optional<std::uint64_t> u; std::optional<std::int64_t> i; } cases[] = {
      {"7.9", 7, 7},
      {"-3", 0, -3},
      {"-3.7", 0, -3},
      {"18446744073709551615", 18446744073709551615ULL, 9223372036854775807LL},
      {"1e300", 18446744073709551615ULL, 9223372036854775807LL},
      {"-1e300", 0, std::numeric_limits<std::int64_t>::min()},
      {"\"5\"", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const OrderedJson v = *parse_json(c.text);
    EXPECT_EQ(number_as_u64(v), c.u);
    EXPECT_EQ(number_as_i64(v), c.i);
  }
}

// A folder or nothing where a data file should be reads as no file; it must not throw out
// of a reader that promises not to.
TEST(JsonFile, AFolderOrNothingInAFilesPlaceReadsAsNoFile) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "config.json");
  EXPECT_EQ(read_file(dir / "config.json"), std::nullopt);
  EXPECT_EQ(read_file(dir / "missing.json"), std::nullopt);
}

}  // namespace
}  // namespace lw
