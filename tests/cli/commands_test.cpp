// The command line as people and scripts type it, and the request each line makes.
#include <gtest/gtest.h>

#include <variant>

#include "ai/catalogue.h"
#include "cli/commands.h"
#include "procs/agents.h"
#include "common/json_file.h"

namespace lw::cli {
namespace {

struct RequestCase {
  std::vector<std::string> argv;
  std::string command;
  std::string args;  // compact JSON, members sorted
};

TEST(CliCommandLine, EverySubcommandMakesItsRequest) {
  const std::vector<RequestCase> cases = {
      {{"status"}, "status", "{}"},
      {{"settings"}, "schema", "{}"},
      {{"schema"}, "schema", "{}"},
      {{"set", "quiet-minutes", "10"}, "set", R"({"key":"quiet-minutes","value":"10"})"},
      {{"set", "ntfy_topic", ""}, "set", R"({"key":"ntfy_topic","value":""})"},
      {{"set", "battery_floor", "-5"}, "set", R"({"key":"battery_floor","value":"-5"})"},
      {{"mode", "always", "--minutes", "30"}, "mode", R"({"minutes":30,"mode":"always"})"},
      {{"mode", "always", "--minutes=0.5"}, "mode", R"({"minutes":0.5,"mode":"always"})"},
      {{"mode", "always", "--until-hour", "7"}, "mode", R"({"mode":"always","until_hour":7})"},
      {{"mode", "auto"}, "mode", R"({"mode":"auto"})"},
      {{"preset", "max_battery"}, "preset", R"({"preset":"max_battery"})"},
      {{"rule", "chrome", "pause"}, "rule", R"({"app":"chrome","rule":"pause"})"},
      {{"rule", "--", "-odd", "default"}, "rule", R"({"app":"-odd","rule":"default"})"},
      {{"watch", "ffmpeg"}, "watch", R"({"app":"ffmpeg"})"},
      {{"watch", "--remove", "ffmpeg"}, "watch", R"({"app":"ffmpeg","remove":true})"},
      {{"agent", "My Bot", "mybot", "--idle-cpu", "5"}, "agent",
       R"({"executable":"mybot","idle_cpu":5,"name":"My Bot"})"},
      {{"agent", "My Bot", "--remove"}, "agent", R"({"executable":"","name":"My Bot","remove":true})"},
      {{"track", "claude-code"}, "track", R"({"agent":"claude-code"})"},
      {{"track", "claude-code", "--keeps", "off"}, "track", R"({"agent":"claude-code","keeps":false})"},
      {{"track", "codex", "--keeps=YES"}, "track", R"({"agent":"codex","keeps":true})"},
      {{"hold"}, "hold", "{}"},
      {{"hold", "--minutes", "90", "--pid", "4242", "--reason", "Long build"}, "hold",
       R"({"minutes":90,"pid":4242,"reason":"Long build"})"},
      {{"hold", "--minutes", "0", "--pid", "4294967295"}, "hold", R"({"minutes":0,"pid":4294967295})"},
      {{"hold", "--minutes", "10080"}, "hold", R"({"minutes":10080})"},
      {{"hold", "--reason", "Überprüfung läuft ✓", "--minutes", " +15 "}, "hold",
       R"({"minutes":15,"reason":"Überprüfung läuft ✓"})"},
      {{"release", "1a2b3c4d"}, "release", R"({"id":"1a2b3c4d"})"},
      {{"release", "--all"}, "release", R"({"all":true})"},
      {{"release", "--pid", "4242"}, "release_own", R"({"pid":4242})"},
      {{"release", "1a2b3c4d", "--pid", "4242"}, "release_pid", R"({"id":"1a2b3c4d","pid":4242})"},
      {{"wake"}, "wake", "{}"},
      {{"wake", "--minutes", "30", "--reason", "Check the build"}, "wake",
       R"({"minutes":30,"reason":"Check the build"})"},
      {{"wake-at", "07:05"}, "wake_at", R"({"time":"07:05"})"},
      {{"wake_at", "off"}, "wake_at", R"({"time":"off"})"},
      {{"wake-at", "1735000000", "--minutes", "10"}, "wake_at", R"({"minutes":10,"time":"1735000000"})"},
      {{"sleep-now"}, "sleep_now", "{}"},
      {{"sleep_now"}, "sleep_now", "{}"},
      {{"power"}, "power", "{}"},
      {{"energy"}, "energy", "{}"},
      {{"panel"}, "panel", "{}"},
      {{"config"}, "config", "{}"},
      {{"override-floor", "off"}, "override_floor", R"({"on":false})"},
      {{"power-test"}, "power_test", "{}"},
      {{"quit"}, "quit", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "" : c.argv[0] + (c.argv.size() > 1 ? " " + c.argv[1] : ""));
    auto parsed = parse_command_line(c.argv);
    ASSERT_TRUE(std::holds_alternative<Invocation>(parsed)) << std::get<UsageError>(parsed).message;
    const auto& call = std::get<Invocation>(parsed);
    EXPECT_EQ(call.kind, Invocation::Kind::kRequest);
    EXPECT_EQ(call.command, c.command);
    EXPECT_EQ(to_reply_text(call.args), c.args);
    EXPECT_FALSE(call.json);
    EXPECT_EQ(call.timeout, kDefaultTimeout);
  }
}

TEST(CliCommandLine, CommonOptionsGoAnywhere) {
  auto parsed = parse_command_line({"--json", "status", "--timeout", "0.5"});
  ASSERT_TRUE(std::holds_alternative<Invocation>(parsed));
  EXPECT_TRUE(std::get<Invocation>(parsed).json);
  EXPECT_EQ(std::get<Invocation>(parsed).timeout, std::chrono::milliseconds(500));

  parsed = parse_command_line({"hold", "--timeout=10", "--json", "--minutes", "5"});
  ASSERT_TRUE(std::holds_alternative<Invocation>(parsed));
  EXPECT_EQ(std::get<Invocation>(parsed).timeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(to_reply_text(std::get<Invocation>(parsed).args), R"({"minutes":5})");
}

TEST(CliCommandLine, MistakesAreUsageErrorsThatSayWhat) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "which command? (lidwarden --help lists them)"},
      {{"bogus"}, "there is no command \"bogus\""},
      {{"set", "quiet_minutes"}, "usage: lidwarden set <key> <value>"},
      {{"status", "now"}, "usage: lidwarden status"},
      {{"hold", "--minutes", "-3"}, "--minutes needs a number of minutes from 0 to 10080 (got \"-3\")"},
      {{"hold", "--minutes=-3"}, "--minutes needs a number of minutes from 0 to 10080 (got \"-3\")"},
      {{"hold", "--minutes", "ten"}, "--minutes needs a number of minutes from 0 to 10080 (got \"ten\")"},
      {{"hold", "--minutes", "inf"}, "--minutes needs a number of minutes from 0 to 10080 (got \"inf\")"},
      {{"hold", "--minutes", "10081"}, "--minutes needs a number of minutes from 0 to 10080 (got \"10081\")"},
      {{"hold", "--pid", "x"}, "--pid needs a process id: a whole number from 2 to 4294967295 (got \"x\")"},
      {{"hold", "--pid", "12x"}, "--pid needs a process id: a whole number from 2 to 4294967295 (got \"12x\")"},
      {{"hold", "--pid", "1"}, "--pid needs a process id: a whole number from 2 to 4294967295 (got \"1\")"},
      {{"hold", "--pid", "4242.5"},
       "--pid needs a process id: a whole number from 2 to 4294967295 (got \"4242.5\")"},
      {{"release", "--pid", "4294967296"},
       "--pid needs a process id: a whole number from 2 to 4294967295 (got \"4294967296\")"},
      {{"wake", "--minutes", "2"}, "--minutes needs a number of minutes from 5 to 1440 (got \"2\")"},
      {{"wake-at", "07:05", "--minutes", "1441"}, "--minutes needs a number of minutes from 5 to 1440 (got \"1441\")"},
      {{"mode", "always", "--until-hour", "24"},
       "--until-hour needs an hour of the day: a whole number from 0 to 23 (got \"24\")"},
      {{"agent", "bot", "bot", "--idle-cpu", "500"}, "--idle-cpu needs a CPU percent from 0 to 400 (got \"500\")"},
      {{"hold", "--minutes"}, "--minutes needs a value"},
      {{"status", "--remove"}, "unknown option --remove"},
      {{"watch", "--remove=yes", "x"}, "--remove takes no value"},
      {{"release"}, "release needs a hold id (see lidwarden status), --all or --pid P"},
      {{"release", "--all", "1a2b3c4d"}, "--all goes alone"},
      {{"track", "claude-code", "--keeps", "maybe"}, "--keeps needs on or off (got \"maybe\")"},
      {{"mode", "always", "--minutes", "5", "--until-hour", "7"}, "use --minutes or --until-hour, not both"},
      {{"status", "--timeout", "0"}, "--timeout needs a number of seconds above 0, at most 3600 (got \"0\")"},
      {{"agent", "bot"}, "agent needs a name and an executable (or --remove)"},
      {{"override-floor", "maybe"}, "override-floor needs on or off (got \"maybe\")"},
      {{"help", "bogus"}, "there is no command \"bogus\""},
  };
  for (const auto& [argv, message] : cases) {
    SCOPED_TRACE(message);
    auto parsed = parse_command_line(argv);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    EXPECT_EQ(std::get<UsageError>(parsed).message, message);
  }
}

TEST(CliCommandLine, EverySubcommandHasItsHelp) {
  const std::string overview = tool_help();
  for (const auto& name : subcommand_names()) {
    SCOPED_TRACE(name);
    const std::string help = subcommand_help(name);
    EXPECT_EQ(help.rfind("Usage: lidwarden " + name, 0), 0u);
    EXPECT_NE(help.find("Exit codes:"), std::string::npos);
    EXPECT_NE(overview.find("\n  " + name + " "), std::string::npos);
    for (const auto& argv : std::vector<std::vector<std::string>>{{name, "--help"}, {name, "-h"}, {"help", name}}) {
      auto parsed = parse_command_line(argv);
      ASSERT_TRUE(std::holds_alternative<Invocation>(parsed));
      EXPECT_EQ(std::get<Invocation>(parsed).kind, Invocation::Kind::kHelp);
      EXPECT_EQ(std::get<Invocation>(parsed).help, help);
    }
  }
  // Help wins over a mistake elsewhere on the line.
  auto parsed = parse_command_line({"hold", "--minutes", "x", "--help"});
  ASSERT_TRUE(std::holds_alternative<Invocation>(parsed));
  EXPECT_EQ(std::get<Invocation>(parsed).help, subcommand_help("hold"));
  parsed = parse_command_line({"--help"});
  ASSERT_TRUE(std::holds_alternative<Invocation>(parsed));
  EXPECT_EQ(std::get<Invocation>(parsed).help, overview);
}

// Help examples are copied by people and agents: they must name things that exist.
TEST(CliCommandLine, HelpExamplesNameRealIdsAndKeys) {
  std::vector<std::string> agent_ids;
  for (const auto& agent : builtin_agents()) agent_ids.push_back(agent.key);
  const std::string track = subcommand_help("track");
  const auto at = track.find("(for example ");
  ASSERT_NE(at, std::string::npos) << track;
  const std::string id = track.substr(at + 13, track.find(')', at) - at - 13);
  EXPECT_NE(std::find(agent_ids.begin(), agent_ids.end(), id), agent_ids.end()) << id;

  const std::string set = subcommand_help("set");
  const auto example = set.find("Example: lidwarden set ");
  ASSERT_NE(example, std::string::npos) << set;
  const std::string key = set.substr(example + 23, set.find(' ', example + 23) - example - 23);
  const auto keys = catalogue_keys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
}

TEST(CliCommandLine, ToolSubcommandsNeedNoApp) {
  auto kind = [](std::vector<std::string> argv) {
    auto parsed = parse_command_line(argv);
    return std::holds_alternative<Invocation>(parsed) ? std::get<Invocation>(parsed).kind : Invocation::Kind::kRequest;
  };
  EXPECT_EQ(kind({"mcp"}), Invocation::Kind::kMcp);
  EXPECT_EQ(kind({"install"}), Invocation::Kind::kInstall);
  EXPECT_EQ(kind({"--version"}), Invocation::Kind::kVersion);
}

TEST(CliCommandLine, TheDocsNameEverySubcommand) {
  const auto docs = read_file(std::filesystem::path(LW_SOURCE_DIR) / "docs" / "cli.md");
  ASSERT_TRUE(docs);
  for (const auto& name : subcommand_names()) {
    SCOPED_TRACE(name);
    EXPECT_NE(docs->find("lidwarden " + name), std::string::npos);
  }
}

}  // namespace
}  // namespace lw::cli
