// The tool against the app's own command table: a command that changed nothing because
// nothing matched exits 1 and says so, and an option that does not apply is a usage error.
#include <gtest/gtest.h>

#include "cli/run.h"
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
      {{"release", "nope"}, "No hold has the id nope (lidwarden status lists them).\n"},
      {{"release", "--all"}, "There was no hold to end.\n"},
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

}  // namespace
}  // namespace lw::cli
