// The check of tool arguments against the schemas the MCP server publishes.
#include <gtest/gtest.h>

#include "cli/mcp.h"
#include "cli/schema_check.h"

namespace lw::cli {
namespace {

// Checks schema_problems, which compares a tool's arguments with a JSON schema and returns one
// readable sentence per fault, and unknown_schema_keywords, which finds schema keywords the first
// can't enforce. The first test feeds literal schemas and arguments through parse; the second
// walks the schemas from mcp_tools. Together they keep the published schemas and the check in
// step. parse calls value(), which throws on invalid JSON, so a mistyped literal fails the test at
// once.
Json parse(std::string_view text) { return parse_json_sorted(text).value(); }

TEST(CliSchemaCheck, EachFaultIsNamedWithTheMember) {
  // Each member exercises a different rule: a fixed set of texts, a number with both limits, a
  // whole number with a lower limit, and mixed types.
  const Json schema = parse(R"({"type": "object", "additionalProperties": false, "required": ["key"],
      "properties": {
        "key": {"type": "string", "enum": ["mode", "preset"]},
        "minutes": {"type": "number", "minimum": 0, "maximum": 10080},
        "pid": {"type": "integer", "minimum": 2},
        "time": {"type": ["string", "integer"], "minimum": 0},
        "value": {"type": ["string", "number", "boolean"]},
        "remove": {"type": "boolean"}}})");
  struct Case {
    const char* args;
    std::vector<std::string> problems;
  };
  // Limits are inclusive, so 10080 passes and 10080.5 doesn't. A whole number is judged by value:
  // 2.0 passes as an integer, 1.5 fails. A number too large for a double, 1e400, is reported as
  // the largest double. For mixed types the minimum applies to numbers alone, so the text "07:05"
  // is fine. All faults are listed, not just the first, and long texts are cut short in the
  // message.
  const std::vector<Case> cases = {
      {R"({"key": "mode"})", {}},
      {R"({"key": "mode", "minutes": 0, "pid": 4242, "time": "07:05", "value": true, "remove": false})", {}},
      {R"({"key": "mode", "minutes": 10080, "pid": 2.0, "time": 0, "value": 1.5})", {}},
      {R"({"key": "mode", "minutes": "ten"})", {"minutes must be a number, not the text \"ten\""}},
      {R"({"key": "mode", "minutes": -3})", {"minutes must be at least 0, not -3"}},
      {R"({"key": "mode", "minutes": 10080.5})", {"minutes must be at most 10080, not 10080.5"}},
      {R"({"key": "mode", "minutes": 1e400})", {"minutes must be at most 10080, not 1.7976931348623157e+308"}},
      {R"({"key": "mode", "minutes": null})", {"minutes must be a number, not null"}},
      {R"({"key": "mode", "pid": 1.5})", {"pid must be a whole number, not 1.5"}},
      {R"({"key": "mode", "pid": 1})", {"pid must be at least 2, not 1"}},
      {R"({"key": "mode", "pid": "4242"})", {"pid must be a whole number, not the text \"4242\""}},
      {R"({"key": "mode", "time": -1})", {"time must be at least 0, not -1"}},
      {R"({"key": "mode", "time": [7]})", {"time must be a text or a whole number, not a list"}},
      {R"({"key": "mode", "value": {}})", {"value must be a text, a number or true or false, not an object"}},
      {R"({"key": "mode", "remove": "yes"})", {"remove must be true or false, not the text \"yes\""}},
      {R"({"key": "Mode"})", {"key must be one of mode or preset; not the text \"Mode\""}},
      {R"({"key": 5})", {"key must be a text, not 5"}},
      {R"({})", {"key is missing"}},
      {R"({"key": "mode", "colour": "red", "minutes": "x"})",
       {"there is no argument colour (the arguments are key, minutes, pid, remove, time and value)",
        "minutes must be a number, not the text \"x\""}},
      {R"({"key": "mode", "minutes": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})",
       {"minutes must be a number, not the text \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(schema_problems(schema, parse(c.args), ""), c.problems);
  }
  // With no properties to list, the message says that none are taken.
  const Json none = parse(R"({"type": "object", "properties": {}, "additionalProperties": false})");
  EXPECT_EQ(schema_problems(none, parse(R"({"verbose": true})"), ""),
            std::vector<std::string>{"there is no argument verbose (none are taken)"});
  // Arguments that aren't an object give this single fault.
  EXPECT_EQ(schema_problems(none, parse("[1]"), ""),
            std::vector<std::string>{"the arguments must be an object, not a list"});
}

// A keyword the check does not know would be published but not enforced.
TEST(CliSchemaCheck, ThePublishedSchemasUseOnlyWhatTheCheckEnforces) {
  for (const auto& tool : mcp_tools()) {
    SCOPED_TRACE(tool["name"].get<std::string>());
    // A new keyword in a tool's schema fails here until the check learns it.
    EXPECT_EQ(unknown_schema_keywords(tool["inputSchema"]), std::vector<std::string>{});
  }
  // Proves that the search goes down into both a property's schema and additionalProperties, and
  // that the property name a isn't mistaken for a keyword.
  EXPECT_EQ(unknown_schema_keywords(parse(R"({"type": "object", "properties": {"a": {"pattern": "x"}},
                                               "additionalProperties": {"maxLength": 3}})")),
            (std::vector<std::string>{"pattern", "maxLength"}));
}

}  // namespace
}  // namespace lw::cli
