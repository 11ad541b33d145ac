// The tool against the app's own command table, as a person at the terminal reads it: a
// command that changed nothing because nothing matched exits 1 and says so, an option that
// does not apply is a usage error, and nothing printed carries a control character.
#include <gtest/gtest.h>

#include "cli/run.h"
#include "common/text.h"
#include "engine/commands/dispatch.h"
#include "support/engine_rig.h"

namespace lw::cli {
namespace {

// Hands each request to the engine's command table in this process, as its request
// queue would.
struct ToEngine : Requester {
  explicit ToEngine(Engine& e) : engine(e) {}
  Outcome send(const std::string& command, const Json& args) override {
    return Outcome{Outcome::Kind::kReplied, to_reply_text(run_command(engine, command, args))};
  }
  bool wait_until_gone(std::chrono::milliseconds) override { return true; }
  Engine& engine;
};

class CliAgainstTheApp : public test::EngineRig {
 protected:
  int run(std::vector<std::string> args) {
    out.clear();
    err.clear();
    Console console{[this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; },
                    [] { return std::optional<std::string>(); }};
    return run_tool(args, console, [this](std::chrono::milliseconds) { return std::make_unique<ToEngine>(engine); },
                    now());
  }
  std::string out;
  std::string err;
};

TEST_F(CliAgainstTheApp, NothingMatchedExitsOneWithASentence) {
  start();
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"release", "nope"}, "No hold has the id nope; lidwarden status lists the holds with their ids.\n"},
      {{"release", "--pid", "4242"}, "No hold is tied to process 4242.\n"},
      {{"release", "nope", "--pid", "4242"}, "no hold nope made by this session\n"},
      {{"agent", "nobody", "--remove"}, "There is no agent of your own named nobody.\n"},
      {{"watch", "x", "--remove"}, "x wasn't watched.\n"},
      {{"rule", "Chrome.exe", "default"}, "chrome had no rule of its own.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(run(c.args), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, c.err);
  }
  // Ending all of none names nothing that could fail to match.
  EXPECT_EQ(run({"release", "--all"}), 0);
  EXPECT_EQ(err, "");
  // The same commands where something matches do their work and exit 0.
  EXPECT_EQ(run({"watch", "x"}), 0);
  EXPECT_EQ(run({"watch", "x", "--remove"}), 0);
  EXPECT_TRUE(out.starts_with("Watching no apps.\n")) << out;
  EXPECT_EQ(run({"agent", "bot", "bot.exe"}), 0);
  EXPECT_EQ(run({"agent", "bot", "--remove"}), 0);
  EXPECT_TRUE(out.starts_with("Removed the agent bot.\n")) << out;
  EXPECT_EQ(run({"rule", "chrome", "pause"}), 0);
  EXPECT_EQ(run({"rule", "chrome", "default"}), 0);
  EXPECT_EQ(run({"hold", "--reason", "x"}), 0);
  EXPECT_EQ(run({"release", "--all"}), 0);
  EXPECT_TRUE(out.starts_with("Ended 1 hold.\n")) << out;
}

TEST_F(CliAgainstTheApp, AnOptionThatDoesNotApplyIsAUsageError) {
  start();
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"mode", "auto", "--minutes", "10"}, "lidwarden: --minutes goes with always only\n"},
      {{"mode", "When Busy", "--until-hour", "7"}, "lidwarden: --until-hour goes with always only\n"},
      {{"wake-at", "off", "--minutes", "10"}, "lidwarden: --minutes goes with a wake time, not with off\n"},
      {{"agent", "bot", "--remove", "--idle-cpu", "5"},
       "lidwarden: --idle-cpu goes with adding an agent, not with --remove\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(run(c.args), 2);
    EXPECT_TRUE(err.starts_with(c.err)) << err;
  }
  EXPECT_EQ(engine.state().config, Config{});  // nothing reached the app
  EXPECT_EQ(run({"mode", "always", "--minutes", "10"}), 0);
}

// No C0 or C1 control character but the line ends.
bool printable_for_a_terminal(const std::string& text) {
  for (const char32_t c : utf8_decode(text)) {
    if ((c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

TEST_F(CliAgainstTheApp, WhatIsPrintedReadsRightAndCarriesNoControlCharacters) {
  start();
  // An empty reason is no reason.
  EXPECT_EQ(run({"hold", "--reason", ""}), 0);
  EXPECT_NE(out.find("\nNow: Keeps working \xc2\xb7 Staying awake\n"), std::string::npos) << out;
  EXPECT_EQ(run({"release", "--all"}), 0);
  // An agent chooses its hold's reason; the terminal must not act on it.
  const std::string hostile = "build \x1b[2J\x1b]0;owned\x07\xc2\x9b" "31m\r done";
  EXPECT_EQ(run({"hold", "--reason", hostile}), 0);
  EXPECT_NE(out.find("Now: Keeps working \xc2\xb7 build [2J]0;owned31m done\n"), std::string::npos) << out;
  for (const char* command : {"status", "panel"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run({command}), 0);
    EXPECT_TRUE(printable_for_a_terminal(out)) << out;
    EXPECT_NE(out.find("build [2J]0;owned31m done"), std::string::npos) << out;
  }
  // The panel says the battery once.
  std::size_t lines = 0;
  for (std::size_t at = out.find("80%"); at != std::string::npos; at = out.find("80%", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << out;
  EXPECT_EQ(run({"watch", "\x1b[31mred", "--remove"}), 1);
  EXPECT_TRUE(printable_for_a_terminal(err)) << err;
}

}  // namespace
}  // namespace lw::cli
