// The tool from arguments to exit code: what goes to standard output, what to standard
// error, and which exit code scripts see.
#include <gtest/gtest.h>

#include <deque>

#include "ai/catalogue.h"
#include "cli/run.h"
#include "fake_requester.h"

namespace lw::cli {
namespace {

class CliRun : public ::testing::Test {
 protected:
  int run(std::vector<std::string> args) {
    Console console{[this](std::string_view text) { out += text; }, [this](std::string_view text) { err += text; },
                    [this]() -> std::optional<std::string> {
                      if (input.empty()) return std::nullopt;
                      std::string line = input.front();
                      input.pop_front();
                      return line;
                    }};
    return run_tool(
        args, console,
        [this](std::chrono::milliseconds limit) {
          timeout = limit;
          ++requesters;
          return std::make_unique<Forward>(app);
        },
        1'750'000'000);
  }

  // Hands the test's fake to run_tool, which wants to own its requester.
  struct Forward : Requester {
    explicit Forward(test::FakeRequester& to) : target(to) {}
    Outcome send(const std::string& command, const Json& args) override { return target.send(command, args); }
    test::FakeRequester& target;
  };

  test::FakeRequester app;
  std::string out;
  std::string err;
  std::deque<std::string> input;
  std::chrono::milliseconds timeout{0};
  int requesters = 0;
};

TEST_F(CliRun, ADoneCommandPrintsForPeopleOrAsReceived) {
  app.will_reply(R"({"ok":true,"released":2,"status":"Sleeps normally · Nothing to do"})");
  EXPECT_EQ(run({"release", "--all"}), 0);
  EXPECT_EQ(out, "Ended 2 holds.\nNow: Sleeps normally · Nothing to do\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(app.sent, std::vector<std::string>{R"(release {"all":true})"});
  EXPECT_EQ(timeout, kDefaultTimeout);

  out.clear();
  app.will_reply(R"({"ok":true,"released":2,"status":"Sleeps normally · Nothing to do"})");
  EXPECT_EQ(run({"release", "--all", "--json", "--timeout", "1.5"}), 0);
  EXPECT_EQ(out, "{\"ok\":true,\"released\":2,\"status\":\"Sleeps normally · Nothing to do\"}\n");
  EXPECT_EQ(timeout, std::chrono::milliseconds(1500));
}

TEST_F(CliRun, SetSaysTheValueInForceNotTheOneTyped) {
  Config stored;
  stored.quiet_minutes = 240;
  const std::string settings = to_reply_text(schema_reply(stored, "/data/config.json"));
  const char* done = R"({"ok":true,"status":"Sleeps normally · Nothing to do"})";
  app.will_reply(done);
  app.will_reply(settings);
  EXPECT_EQ(run({"set", "quiet_minutes", "500"}), 0);
  EXPECT_EQ(out, "quiet_minutes set to 240, not 500: the most it allows is 240.\nNow: Sleeps normally · Nothing to do\n");
  EXPECT_EQ(app.sent, (std::vector<std::string>{R"(set {"key":"quiet_minutes","value":"500"})", "schema {}"}));

  // Scripts get the app's reply as it came, and nothing else is asked.
  out.clear();
  app.sent.clear();
  app.will_reply(done);
  EXPECT_EQ(run({"set", "quiet_minutes", "500", "--json"}), 0);
  EXPECT_EQ(out, std::string(done) + "\n");
  EXPECT_EQ(app.sent, std::vector<std::string>{R"(set {"key":"quiet_minutes","value":"500"})"});

  // The change is made even when the catalogue cannot be read back.
  out.clear();
  app.will_reply(done);
  app.will({Outcome::Kind::kNoAnswer, {}});
  EXPECT_EQ(run({"set", "quiet_minutes", "500"}), 0);
  EXPECT_EQ(out, "quiet_minutes changed (lidwarden settings shows its value).\nNow: Sleeps normally · Nothing to do\n");
  EXPECT_EQ(err, "");
}

TEST_F(CliRun, ARefusalExitsWith3AndTheAppsMessage) {
  const char* reply = R"({"error":"preset must be max_battery, balanced or full_speed","ok":false})";
  app.will_reply(reply);
  EXPECT_EQ(run({"preset", "fastest"}), 3);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "preset must be max_battery, balanced or full_speed\n");

  out.clear();
  err.clear();
  app.will_reply(reply);
  EXPECT_EQ(run({"preset", "fastest", "--json"}), 3);
  EXPECT_EQ(out, std::string(reply) + "\n");
  EXPECT_EQ(err, "preset must be max_battery, balanced or full_speed\n");
}

TEST_F(CliRun, NoReplyExitsWith1) {
  const std::vector<std::pair<Outcome, std::string>> cases = {
      {{Outcome::Kind::kNotRunning, {}}, "Lidwarden isn't running\n"},
      {{Outcome::Kind::kNoAnswer, {}}, "Lidwarden didn't answer in time\n"},
      {{Outcome::Kind::kUnsent, "Can't create /x/requests: Permission denied"},
       "Can't create /x/requests: Permission denied\n"},
  };
  for (const auto& [outcome, message] : cases) {
    SCOPED_TRACE(message);
    out.clear();
    err.clear();
    app.will(outcome);
    EXPECT_EQ(run({"status", "--json"}), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, message);
  }
}

TEST_F(CliRun, AnUnreadableReplyExitsWith3) {
  app.will_reply("garbage");
  EXPECT_EQ(run({"status"}), 3);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "Lidwarden's reply can't be read: garbage\n");
}

TEST_F(CliRun, UsageErrorsAndMissingCommandsExitWith2WithoutAskingTheApp) {
  EXPECT_EQ(run({"hold", "--minutes", "soon"}), 2);
  EXPECT_EQ(err,
            "lidwarden: --minutes needs a number of minutes from 0 to 10080 (got \"soon\")\n"
            "Run lidwarden hold --help for details.\n");
  err.clear();
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(err, "lidwarden: which command? (lidwarden --help lists them)\nRun lidwarden --help for the commands.\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(requesters, 0);
  EXPECT_TRUE(app.sent.empty());
}

TEST_F(CliRun, HelpAndVersionGoToStandardOutput) {
  EXPECT_EQ(run({"wake-at", "--help"}), 0);
  EXPECT_EQ(out.rfind("Usage: lidwarden wake-at <HH:MM|unix-seconds|off> [--minutes N]\n", 0), 0u) << out;
  out.clear();
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(out, "lidwarden 0.1.0\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(requesters, 0);
}

TEST_F(CliRun, McpAnswersEachLineUntilTheInputEnds) {
  input = {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
           "", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"status"}})"};
  app.will({Outcome::Kind::kNotRunning, {}});
  EXPECT_EQ(run({"mcp", "--timeout", "2"}), 0);
  EXPECT_EQ(out,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"Lidwarden isn't running\",\"type\":\"text\"}],"
            "\"isError\":true}}\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(timeout, std::chrono::milliseconds(2000));
}

}  // namespace
}  // namespace lw::cli
