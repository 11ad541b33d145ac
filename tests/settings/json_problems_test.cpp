#include "settings/json_problems.h"

#include <gtest/gtest.h>

#include "settings/config_edit.h"

namespace lw {
namespace {

TEST(JsonProblems, TheFirstErrorIsPlacedWhereAnEditorShowsIt) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{\n  \"mode\": \"auto\",\n  \"quietMinutes\": 5,\n}", "line 4, column 1: extra comma before }"},
      {"{\"trackOnly\": [\"codex\",  ]}", "line 1, column 26: extra comma before ]"},
      {"{\n  \"mode\": \"auto\"\n", "line 3, column 1: the file ends too early"},
      {"  \n", "line 2, column 1: the file is empty"},
      {"{\n  \"mode\": \"auto\"\n  \"preset\": \"speed\"\n}", "line 3, column 3: a comma is missing"},
      {"{\"mode\" \"auto\"}", "line 1, column 9: a colon is missing"},
      {"{\"heatGuard\": yes}", "line 1, column 15: a word without double quotes"},
      {"{\"heatGuard\": tru}", "line 1, column 15: a word without double quotes"},
      {"{'mode': 'on'}", "line 1, column 2: text needs double quotes"},
      {"{\n  // mine\n  \"mode\": \"on\"\n}", "line 2, column 3: comments are not allowed"},
      {"{\"mode\": \"auto}", "line 1, column 10: a closing quote is missing"},
      {"{\"mode\": \"au\nto\"}", "line 1, column 10: a line break or tab inside quotes"},
      {"{\"mode\": \"\\q\"}", "line 1, column 12: a wrong backslash escape"},
      {"{\"quietMinutes\": 1.}", "line 1, column 18: a malformed number"},
      {"{\"mode\": }", "line 1, column 10: a value is missing"},
      {"{\"mode\": \"on\"} x", "line 1, column 16: extra text after the end"},
      // Columns count characters, not bytes: the ü is one.
      {"{\"ntfyTopic\": \"\xC3\xBC\", }", "line 1, column 20: extra comma before }"},
      // A Windows line end is one line break; the byte-order mark is not a column.
      {"\xEF\xBB\xBF{\r\n  \"mode\": \"on\",\r\n}", "line 3, column 1: extra comma before }"},
      // A number too large for a double is read, so the error after it is the one named.
      {"{\"quietMinutes\": 1e400, \"mode\": \"on\",}", "line 1, column 38: extra comma before }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto problem = json_syntax_problem(c.text);
    ASSERT_TRUE(problem);
    EXPECT_EQ(located_text(*problem), c.expected);
  }
}

TEST(JsonProblems, TextThatParsesHasNoProblem) {
  EXPECT_FALSE(json_syntax_problem("{\"quietMinutes\": 1e400}"));
  EXPECT_FALSE(json_syntax_problem("[1, 2]"));
}

TEST(JsonProblems, MembersAreFoundAtTheTopLevelOnly) {
  const std::string text =
      "{\n  \"customAgents\": [{\"name\": \"x\"}],\n  \"name\": 1,\n  \"na\\u006de\": 2,\n  \"s\": \"name\"\n}";
  // The nested "name" and the value "name" are not members; the escaped spelling, given
  // later, is the one read.
  ASSERT_TRUE(member_offset(text, "name"));
  EXPECT_EQ(position_of(text, *member_offset(text, "name")), (TextPosition{4, 3}));
  EXPECT_FALSE(member_offset(text, "missing"));
}

}  // namespace
}  // namespace lw
