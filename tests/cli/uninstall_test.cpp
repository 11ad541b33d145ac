// `lidwarden uninstall`'s decisions, with the app and every step stood in for: what it asks,
// and what it leaves alone when the app won't quit or a crash isn't fully put back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/uninstall.h"
#include "fake_requester.h"
#include "support/temp_dir.h"

namespace lw::cli {
namespace {

class CliUninstall : public ::testing::Test {
 protected:
  CliUninstall() {
    std::filesystem::create_directories(dir / "Lidwarden");
    std::ofstream(dir / "Lidwarden" / "config.json", std::ios::binary) << "{}\n";
    steps.data_dir = dir / "Lidwarden";
    steps.programs_dir = dir.path();
    steps.watchdog = [this]() -> std::optional<std::string> {
      done.push_back("watchdog");
      return watchdog_word;
    };
    steps.remove_task_and_login = [this](Console&) {
      done.push_back("task");
      return 0;
    };
    steps.remove_hooks = [this](Console&) {
      done.push_back("hooks");
      return 0;
    };
    steps.approve_on = [this] { return approve_on; };
    steps.approve_off = [this]() -> std::optional<std::string> {
      done.push_back("approve");
      return std::nullopt;
    };
  }

  int run(UninstallChoices choices) {
    Console console{[this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; },
                    [] { return std::optional<std::string>(); }, terminal};
    return run_uninstall(choices, app, steps, console);
  }

  test::TempDir dir;
  test::FakeRequester app;
  UninstallSteps steps;
  std::optional<std::string> watchdog_word = "restored";
  bool approve_on = false;
  std::function<std::optional<std::string>(std::string_view)> terminal;
  std::vector<std::string> questions;  // the prompts shown at the terminal
  std::vector<std::string> done;
  std::string out;
  std::string err;
};

TEST_F(CliUninstall, AsksAboutHooksAndApproveEverythingFirstAndDoesWhatWasAnswered) {
  approve_on = true;
  const std::vector<std::string> answers = {"n", ""};  // keep the hooks; Enter: Approve everything off
  terminal = [&](std::string_view prompt) -> std::optional<std::string> {
    questions.emplace_back(prompt);
    return answers.at(questions.size() - 1);
  };
  EXPECT_EQ(run({}), 0) << err;
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0].find("Remove the agent hooks"), 0u) << questions[0];
  EXPECT_EQ(questions[1].find("Approve everything is on."), 0u) << questions[1];
  EXPECT_EQ(app.sent, std::vector<std::string>{"quit {}"});
  EXPECT_TRUE(app.waited);
  EXPECT_EQ(done, (std::vector<std::string>{"watchdog", "task", "approve"}));
  EXPECT_NE(out.find("Left the agent hooks in place"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(steps.data_dir / "config.json"));
}

TEST_F(CliUninstall, WhatStopsItAndWhatItKeeps) {
  struct Case {
    const char* name;
    bool hangs;
    std::optional<std::string> watchdog;
    bool terminal;
    UninstallChoices choices;
    int code;
    std::vector<std::string> done;
    bool data_kept;
    const char* says;
  };
  const Case cases[] = {
      // No terminal and nothing said: nothing is asked of the app or done.
      {"unasked", false, "restored", false, {}, 1, {}, true, "Nothing was changed."},
      // The app agreed to quit but still runs: nothing is removed.
      {"app still runs", true, "restored", false, {.yes = true, .remove_data = true}, kExitStillRunning, {}, true,
       "still runs after 30 s, so nothing was removed"},
      // A crash not fully put back: the task stays to retry, and so does the record.
      {"partly restored", false, "partly restored", false, {.yes = true, .remove_data = true}, 1,
       {"watchdog", "hooks"}, true, "it still records settings to put back"},
      {"all, data removed", false, "restored", false, {.yes = true, .remove_data = true}, 0,
       {"watchdog", "task", "hooks"}, false, "Removed your settings and history"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(steps.data_dir);
    app.hangs = c.hangs;
    app.sent.clear();
    watchdog_word = c.watchdog;
    done.clear();
    terminal = nullptr;
    out.clear();
    err.clear();
    EXPECT_EQ(run(c.choices), c.code) << out << err;
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(std::filesystem::exists(steps.data_dir), c.data_kept);
    EXPECT_NE((out + err).find(c.says), std::string::npos) << out << err;
    // Asked to quit only once every answer was there.
    EXPECT_EQ(app.sent.size(), std::string_view(c.name) == "unasked" ? 0u : 1u);
  }
}

}  // namespace
}  // namespace lw::cli
