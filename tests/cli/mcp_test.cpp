// The MCP server line by line, with a stand-in for the app.
#include <gtest/gtest.h>

#include "ai/catalogue.h"
#include "cli/mcp.h"
#include "fake_requester.h"
#include "support/project_version.h"

namespace lw::cli {
namespace {

class CliMcp : public ::testing::Test {
 protected:
  std::optional<std::string> feed(std::string_view line) { return server.handle_line(line); }
  Json result_of(std::string_view line) {
    auto reply = feed(line);
    if (!reply) return nullptr;
    auto parsed = parse_json_sorted(*reply);
    return parsed && parsed->contains("result") ? (*parsed)["result"] : Json(nullptr);
  }

  test::FakeRequester app;
  McpServer server{app};
};

TEST_F(CliMcp, InitializeNegotiatesTheVersion) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2025-11-25"}, {"someday", "2025-11-25"},
  };
  for (const auto& [asked, answered] : cases) {
    SCOPED_TRACE(asked);
    const Json result = result_of(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")") +
                                  asked + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    EXPECT_EQ(result["protocolVersion"], answered);
    EXPECT_EQ(to_reply_text(result["capabilities"]), R"({"tools":{"listChanged":false}})");
    EXPECT_EQ(to_reply_text(result["serverInfo"]), R"({"name":"lidwarden","title":"Lidwarden","version":")" + test::project_version() + "\"}");
    EXPECT_TRUE(result["instructions"].is_string());
  }
  // Without params at all the newest version is offered.
  EXPECT_EQ(result_of(R"({"jsonrpc":"2.0","id":2,"method":"initialize"})")["protocolVersion"], "2025-11-25");
  EXPECT_TRUE(app.sent.empty());
}

TEST_F(CliMcp, ProtocolMessagesGetExactAnswers) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"abc","method":"ping","params":{}})", R"({"id":"abc","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"no/such/notification"})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":5,"result":{}})", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/lis)", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"[1,2]", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"ping"})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":7})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":{"x":1},"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"reboot"}})",
       R"({"error":{"code":-32602,"message":"Unknown tool: reboot"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"hold","arguments":[1]}})",
       R"({"error":{"code":-32602,"message":"Invalid params: arguments must be an object"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call"})",
       R"({"error":{"code":-32602,"message":"Invalid params: name is missing"},"id":9,"jsonrpc":"2.0"})"},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(feed(line), expected);
  }
  EXPECT_TRUE(app.sent.empty());
}

TEST_F(CliMcp, ToolsAreListedWithSchemas) {
  const Json tools = result_of(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) {
    names.push_back(t["name"]);
    SCOPED_TRACE(names.back());
    EXPECT_EQ(t["inputSchema"]["type"], "object");
    EXPECT_TRUE(t["inputSchema"]["properties"].is_object());
    EXPECT_GT(t["description"].get<std::string>().size(), 80u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"status", "set_setting", "set_app_rule", "watch_app", "hold", "release",
                                             "wake_at", "sleep_now", "schema"}));
  EXPECT_EQ(to_reply_text(tools[1]["inputSchema"]["required"]), R"(["key","value"])");
  EXPECT_EQ(tools[1]["inputSchema"]["properties"]["key"]["enum"].size(), 12u);
}

TEST_F(CliMcp, ToolCallsSendTheMatchingRequest) {
  struct Case {
    const char* call;
    const char* sent;
  };
  const std::vector<Case> cases = {
      {R"({"name":"status"})", "status {}"},
      {R"({"name":"schema","arguments":null})", "schema {}"},
      {R"({"name":"set_app_rule","arguments":{"app":"chrome","rule":"pause"}})", R"(rule {"app":"chrome","rule":"pause"})"},
      {R"({"name":"watch_app","arguments":{"app":"ffmpeg","remove":true}})", R"(watch {"app":"ffmpeg","remove":true})"},
      {R"({"name":"hold","arguments":{"minutes":30,"pid":4242,"reason":"Build"}})",
       R"(hold {"minutes":30,"pid":4242,"reason":"Build"})"},
      {R"({"name":"release","arguments":{"all":true}})", R"(release {"all":true})"},
      {R"({"name":"release","arguments":{"id":"0000beef"}})", R"(release {"id":"0000beef"})"},
      {R"({"name":"release","arguments":{"pid":4242}})", R"(release_own {"pid":4242})"},
      {R"({"name":"release","arguments":{"id":"0000beef","pid":4242,"all":true}})",
       R"(release_pid {"id":"0000beef","pid":4242})"},
      {R"({"name":"wake_at","arguments":{"time":"07:05","minutes":10}})", R"(wake_at {"minutes":10,"time":"07:05"})"},
      {R"({"name":"sleep_now","arguments":{}})", "sleep_now {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    app.sent.clear();
    const Json result = result_of(std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)") + c.call + "}");
    EXPECT_EQ(to_reply_text(result), R"({"content":[{"text":"{\"ok\":true}","type":"text"}],"isError":false})");
    EXPECT_EQ(app.sent, std::vector<std::string>{c.sent});
  }
}

TEST_F(CliMcp, ReleasingAnUnknownHoldIsAToolError) {
  app.will_reply(R"({"ok":true,"released":0})");
  EXPECT_EQ(to_reply_text(result_of(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"release","arguments":{"id":"0000beef"}}})")),
            R"({"content":[{"text":"No hold has the id 0000beef; lidwarden status lists the holds with their ids.","type":"text"}],"isError":true})");
  app.will_reply(R"({"ok":true,"released":0})");
  EXPECT_EQ(to_reply_text(result_of(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"release","arguments":{"all":true}}})")),
            R"({"content":[{"text":"{\"ok\":true,\"released\":0}","type":"text"}],"isError":false})");
}

TEST_F(CliMcp, CallsOutsideThePublishedSchemaNeverReachTheApp) {
  struct Case {
    const char* call;
    const char* text;
  };
  const std::vector<Case> cases = {
      {R"({"name":"hold","arguments":{"minutes":"ten"}})",
       "Invalid arguments for hold: minutes must be a number, not the text \"ten\"; nothing was sent to Lidwarden."},
      {R"({"name":"hold","arguments":{"minutes":-3}})",
       "Invalid arguments for hold: minutes must be at least 0, not -3; nothing was sent to Lidwarden."},
      {R"({"name":"hold","arguments":{"minutes":30,"colour":"red"}})",
       "Invalid arguments for hold: there is no argument colour (the arguments are minutes, pid and reason); nothing "
       "was sent to Lidwarden."},
      {R"({"name":"hold","arguments":{"pid":null}})",
       "Invalid arguments for hold: pid must be a whole number, not null; nothing was sent to Lidwarden."},
      {R"({"name":"hold","arguments":{"pid":1}})",
       "Invalid arguments for hold: pid must be at least 2, not 1; nothing was sent to Lidwarden."},
      {R"({"name":"status","arguments":{"verbose":true}})",
       "Invalid arguments for status: there is no argument verbose (none are taken); nothing was sent to Lidwarden."},
      {R"({"name":"set_setting","arguments":{"key":"quiet-minutes"}})",
       "Invalid arguments for set_setting: value is missing; key must be one of mode, preset, low_power, battery_floor, "
       "heat_guard, only_on_power, quiet_minutes, sleep_when_done, claude_app, check_in_minutes, notify_done or "
       "ntfy_topic; not the text \"quiet-minutes\"; nothing was sent to Lidwarden."},
      {R"({"name":"wake_at","arguments":{"time":"07:05","minutes":2}})",
       "Invalid arguments for wake_at: minutes must be at least 5, not 2; nothing was sent to Lidwarden."},
      {R"({"name":"release","arguments":{"all":"yes"}})",
       "Invalid arguments for release: all must be true or false, not the text \"yes\"; nothing was sent to "
       "Lidwarden."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const Json result = result_of(std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)") + c.call + "}");
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"][0]["text"], c.text);
  }
  EXPECT_TRUE(app.sent.empty());
}

TEST_F(CliMcp, SetSettingAnswersWithTheValueInForce) {
  Config stored;
  stored.quiet_minutes = 240;
  app.will_reply(R"({"ok":true,"status":"Sleeps normally · Nothing to do"})");
  app.will_reply(to_reply_text(schema_reply(stored, "/data/config.json")));
  const Json result = result_of(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"set_setting","arguments":{"key":"quiet_minutes","value":500}}})");
  EXPECT_EQ(result["isError"], false);
  EXPECT_EQ(result["content"][0]["text"],
            R"({"key":"quiet_minutes","message":"quiet_minutes set to 240, not 500: the most it allows is 240.",)"
            R"("ok":true,"status":"Sleeps normally · Nothing to do","value":240})");
  EXPECT_EQ(app.sent, (std::vector<std::string>{R"(set {"key":"quiet_minutes","value":500})", "schema {}"}));

  // Without the catalogue the change still stands; the agent is told where to read it.
  app.sent.clear();
  app.will_reply(R"({"ok":true,"status":"Sleeps normally · Nothing to do"})");
  app.will({Outcome::Kind::kNoAnswer, {}});
  const Json unknown = result_of(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"set_setting","arguments":{"key":"low_power","value":"on"}}})");
  EXPECT_EQ(unknown["isError"], false);
  EXPECT_EQ(unknown["content"][0]["text"],
            R"({"message":"low_power changed; call schema to read the value in force.","ok":true,)"
            R"("status":"Sleeps normally · Nothing to do"})");
}

TEST_F(CliMcp, ToolResultsCarryTheReplyOrTheProblem) {
  app.will_reply(R"({"ok":true,"status":"Keeps working · Asked to stay awake"})");
  app.will_reply(R"({"error":"quiet_minutes needs a number of minutes. Keys: mode","ok":false})");
  app.will({Outcome::Kind::kNotRunning, {}});
  app.will({Outcome::Kind::kNoAnswer, {}});
  app.will_reply("not json");
  const std::string call = R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"status"}})";
  EXPECT_EQ(feed(call),
            R"({"id":12,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ok\":true,\"status\":\"Keeps working · Asked to stay awake\"}","type":"text"}],"isError":false}})");
  EXPECT_EQ(feed(call),
            R"({"id":12,"jsonrpc":"2.0","result":{"content":[{"text":"quiet_minutes needs a number of minutes. Keys: mode","type":"text"}],"isError":true}})");
  EXPECT_EQ(feed(call),
            R"({"id":12,"jsonrpc":"2.0","result":{"content":[{"text":"Lidwarden isn't running","type":"text"}],"isError":true}})");
  EXPECT_EQ(feed(call),
            R"({"id":12,"jsonrpc":"2.0","result":{"content":[{"text":"Lidwarden didn't answer in time","type":"text"}],"isError":true}})");
  EXPECT_EQ(feed(call),
            R"({"id":12,"jsonrpc":"2.0","result":{"content":[{"text":"Lidwarden's reply can't be read","type":"text"}],"isError":true}})");
}

}  // namespace
}  // namespace lw::cli
