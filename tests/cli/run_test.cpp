// The tool from arguments to exit code: what goes to standard output, what to standard
// error, and which exit code scripts see.
#include <gtest/gtest.h>

#include <deque>

#include "ai/catalogue.h"
#include "cli/run.h"
#include "fake_requester.h"
#include "support/project_version.h"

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
                    },
                    terminal};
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
    bool wait_until_gone(std::chrono::milliseconds limit) override { return target.wait_until_gone(limit); }
    test::FakeRequester& target;
  };

  test::FakeRequester app;
  std::string out;
  std::string err;
  std::deque<std::string> input;
  // The person's terminal; empty: there is none.
  std::function<std::optional<std::string>(std::string_view)> terminal;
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

// The app counts ending no hold as done; naming a hold that is not there changed nothing,
// and scripts see it in the exit code.
TEST_F(CliRun, ReleasingAnUnknownHoldExitsOne) {
  app.will_reply(R"({"ok":true,"released":0,"status":"Sleeps normally · Nothing to do"})");
  EXPECT_EQ(run({"release", "0000beef"}), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "No hold has the id 0000beef; lidwarden status lists the holds with their ids.\n");
  // Ending all of none names nothing that could be missing.
  err.clear();
  app.will_reply(R"({"ok":true,"released":0,"status":"Sleeps normally · Nothing to do"})");
  EXPECT_EQ(run({"release", "--all"}), 0);
  EXPECT_EQ(err, "");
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
  EXPECT_EQ(out, "lidwarden " + test::project_version() + "\n");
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

// ---- lidwarden safety ----

constexpr const char* kNoTerminal =
    "lidwarden safety: this asks you to type a confirmation at a terminal, and there is none here (an agent's "
    "commands run without one). Nothing was changed.\n";

// A terminal where the person types `answer`; records each prompt.
auto typing(std::string answer, std::vector<std::string>& prompts) {
  return [answer = std::move(answer), &prompts](std::string_view prompt) -> std::optional<std::string> {
    prompts.emplace_back(prompt);
    return answer;
  };
}

TEST_F(CliRun, SafetyWithoutATerminalChangesNothing) {
  // Standard input holds the right answer: it must not count.
  input = {"heat_guard off"};
  const std::vector<std::pair<const char*, std::function<std::optional<std::string>(std::string_view)>>> cases = {
      {"no terminal at all", nullptr},
      {"the terminal cannot be opened", [](std::string_view) { return std::optional<std::string>(); }},
  };
  for (const auto& [name, given] : cases) {
    SCOPED_TRACE(name);
    terminal = given;
    err.clear();
    EXPECT_EQ(run({"safety", "heat_guard", "off"}), 1);
    EXPECT_EQ(err, kNoTerminal);
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(requesters, 0);
  EXPECT_TRUE(app.sent.empty());
  EXPECT_EQ(input.size(), 1u);
}

TEST_F(CliRun, SafetySendsTheChangeOnceThePersonTypesIt) {
  struct Case {
    std::vector<std::string> args;
    std::string typed;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {{"safety", "heat_guard", "off"}, "heat_guard off", R"(loosen {"key":"heat_guard","value":"off"})"},
      {{"safety", "only-on-power", "No"}, "only_on_power off", R"(loosen {"key":"only_on_power","value":"off"})"},
      {{"safety", "battery_floor", "+010"}, "  battery_floor 10\t", R"(loosen {"key":"battery_floor","value":"10"})"},
      {{"safety", "battery_floor", "80"}, "battery_floor 80", R"(loosen {"key":"battery_floor","value":"80"})"},
      {{"safety", "heat_guard", "on", "--json"}, "heat_guard on", R"(loosen {"key":"heat_guard","value":"on"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    std::vector<std::string> prompts;
    terminal = typing(c.typed, prompts);
    app.sent.clear();
    EXPECT_EQ(run(c.args), 0);
    EXPECT_EQ(prompts.size(), 1u);
    ASSERT_FALSE(app.sent.empty());
    EXPECT_EQ(app.sent[0], c.sent);
  }

  // What the person reads before typing, and what the tool says after.
  Config stored;
  stored.battery_floor = 10;
  app.will_reply(R"({"ok":true,"status":"Keeps working · Claude Code is working"})");
  app.will_reply(to_reply_text(schema_reply(stored, "/data/config.json")));
  std::vector<std::string> prompts;
  terminal = typing("battery_floor 10", prompts);
  out.clear();
  err.clear();
  EXPECT_EQ(run({"safety", "battery_floor", "10"}), 0);
  EXPECT_EQ(prompts, std::vector<std::string>{
                         "This sets the battery limit to 10%: Lidwarden lets the laptop sleep when the battery reaches "
                         "10%.\nTo make this change, type battery_floor 10 and press Enter (anything else changes "
                         "nothing): "});
  EXPECT_EQ(out, "battery_floor set to 10.\nNow: Keeps working · Claude Code is working\n");
  EXPECT_EQ(err, "");

  // A refusal comes out as for any command.
  app.will_reply(R"({"error":"loosen takes heat_guard, battery_floor or only_on_power","ok":false})");
  EXPECT_EQ(run({"safety", "battery_floor", "10"}), 3);
  EXPECT_EQ(err, "loosen takes heat_guard, battery_floor or only_on_power\n");
}

TEST_F(CliRun, SafetyWithAnyOtherAnswerChangesNothing) {
  for (const char* typed : {"heat_guard on", "yes", "", "HEAT_GUARD OFF", "heat_guard  off", "heat_guard off please",
                            "heat_guard 0", "safety heat_guard off"}) {
    SCOPED_TRACE(typed);
    std::vector<std::string> prompts;
    terminal = typing(typed, prompts);
    err.clear();
    EXPECT_EQ(run({"safety", "heat_guard", "off"}), 1);
    EXPECT_EQ(err, "Nothing was changed.\n");
    EXPECT_EQ(prompts.size(), 1u);
  }
  EXPECT_EQ(out, "");
  EXPECT_EQ(requesters, 0);
  EXPECT_TRUE(app.sent.empty());
}

TEST_F(CliRun, SafetyUsageErrorsNeverAskTheTerminal) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"safety", "heat_guard"}, "usage: lidwarden safety <heat_guard|battery_floor|only_on_power> <value>"},
      {{"safety"}, "usage: lidwarden safety <heat_guard|battery_floor|only_on_power> <value>"},
      {{"safety", "quiet_minutes", "10"},
       "safety takes heat_guard, battery_floor or only_on_power (got \"quiet_minutes\")"},
      {{"safety", "heat_guard", "maybe"}, "heat_guard needs on or off (got \"maybe\")"},
      {{"safety", "only_on_power", ""}, "only_on_power needs on or off (got \"\")"},
      {{"safety", "battery_floor", "10.5"}, "battery_floor needs a whole number from 0 to 80 (got \"10.5\")"},
      {{"safety", "battery_floor", "81"}, "battery_floor needs a whole number from 0 to 80 (got \"81\")"},
      {{"safety", "battery_floor", "-5"}, "battery_floor needs a whole number from 0 to 80 (got \"-5\")"},
  };
  int asked = 0;
  terminal = [&asked](std::string_view) -> std::optional<std::string> {
    ++asked;
    return "heat_guard off";
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    err.clear();
    EXPECT_EQ(run(args), 2);
    EXPECT_EQ(err, "lidwarden: " + message + "\nRun lidwarden safety --help for details.\n");
  }
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(requesters, 0);
}

}  // namespace
}  // namespace lw::cli
