// `lidwarden install` and `install --remove`: the built tool against the simulated
// laptop, as a person runs it, and the refusals in-process.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/install.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "os/sim/sim_machine.h"
#include "power/watchdog_task.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

class CliInstall : public ::testing::Test {
 protected:
  CliInstall() {
    // The laptop starts at login already, as openAtLogin on leaves it.
    os::SimMachine(machine_file).change([](OrderedJson& m) {
      m["registry"]["hkcu"]["Software\\Microsoft\\Windows\\CurrentVersion\\Run"]["Lidwarden"] = {
          {"type", "REG_SZ"}, {"data", "\"C:\\Lidwarden\\lidwarden-app.exe\""}};
    });
  }
  ToolRun lidwarden(std::vector<std::string> args) {
    os::Launch launch;
    launch.program = test::built_program("lidwarden");
    launch.args = std::move(args);
    launch.env = {{"LIDWARDEN_MACHINE", path_to_utf8(machine_file)},
                  {"USERPROFILE", path_to_utf8(home)},
                  {"HOME", path_to_utf8(home)},
                  {"APPDATA", path_to_utf8(appdata)}};
    launch.capture_output = true;
    launch.capture_errors = true;
    std::string error;
    auto child = os::start_child(launch, &error);
    ToolRun run;
    if (!child) {
      ADD_FAILURE() << error;
      return run;
    }
    run.code = child->wait(std::chrono::seconds(60)).value_or(-1);
    run.out = child->output();
    run.err = child->error_output();
    return run;
  }
  OrderedJson machine() { return os::SimMachine(machine_file).snapshot(); }
  OrderedJson run_key() { return machine()["registry"]["hkcu"]["Software\\Microsoft\\Windows\\CurrentVersion\\Run"]; }

  test::TempDir dir;
  std::filesystem::path machine_file = dir / "laptop.json";
  std::filesystem::path home = dir / "home";
  std::filesystem::path appdata = dir / "appdata";
  std::filesystem::path data = appdata / "Lidwarden";
};

TEST_F(CliInstall, InstallsTheAppBesideItAndRemovesTaskAndLoginStart) {
  const std::filesystem::path app = test::built_program("lidwarden-app");
  const std::string app_text = path_to_utf8(app);

  ToolRun run = lidwarden({"install"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Installed the safety watchdog \"Lidwarden Watchdog\": it runs " + app_text +
                         " watchdog every minute and puts the power settings and apps back if Lidwarden stops "
                         "unexpectedly.\n");
  EXPECT_EQ(run.err, "");
  const OrderedJson task = machine()["scheduled_tasks"]["tasks"]["Lidwarden Watchdog"];
  EXPECT_EQ(task["command"], app_text);
  EXPECT_EQ(task["arguments"], "watchdog");
  EXPECT_EQ(task["xml"], watchdog_task_text(app_text));

  run = lidwarden({"install", "--remove"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Removed the safety watchdog \"Lidwarden Watchdog\".\nLidwarden no longer starts at login.\n");
  EXPECT_EQ(machine()["scheduled_tasks"]["tasks"], OrderedJson::object());
  EXPECT_FALSE(run_key().contains("Lidwarden"));
  EXPECT_TRUE(run_key().contains("OneDrive"));

  run = lidwarden({"install", "--remove"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "The safety watchdog \"Lidwarden Watchdog\" wasn't installed.\nLidwarden no longer starts at login.\n");
}

// For a person who installed by hand: with --yes nothing is asked, and the task, the start
// at login and the agent hooks go, while the data directory stays and is named.
TEST_F(CliInstall, UninstallTakesTaskLoginStartAndHooksAndKeepsTheData) {
  const std::filesystem::path tool = test::built_program("lidwarden");
  ASSERT_EQ(lidwarden({"install"}).code, 0);
  const auto settings = home / ".claude" / "settings.json";
  std::filesystem::create_directories(settings.parent_path());
  std::ofstream(settings, std::ios::binary) << R"({"model": "opus"})";
  ASSERT_EQ(lidwarden({"hooks", "install", "claude-code"}).code, 0);
  ASSERT_NE(read_file(settings).value_or("").find(" hook claude-code working"), std::string::npos);
  std::filesystem::create_directories(data);
  std::ofstream(data / "config.json", std::ios::binary) << "{}\n";

  const ToolRun run = lidwarden({"uninstall", "--yes"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "Lidwarden wasn't running.\n"
                     "Removed the safety watchdog \"Lidwarden Watchdog\".\n"
                     "Lidwarden no longer starts at login.\n"
                     "Removed the Claude Code hooks from " + path_to_utf8(settings) + "\n"
                     "Nothing to remove: there is no " + path_to_utf8(home / ".codex" / "config.toml") + "\n"
                     "Nothing to remove: there is no " + path_to_utf8(home / ".gemini" / "settings.json") + "\n"
                     "Kept your settings and history in " + path_to_utf8(data) +
                     " (delete that folder to remove them too).\n"
                     "The programs lidwarden and lidwarden-app stay in " + path_to_utf8(tool.parent_path()) +
                     ": delete them, or remove the package they came with.\n");
  EXPECT_EQ(machine()["scheduled_tasks"]["tasks"], OrderedJson::object());
  EXPECT_FALSE(run_key().contains("Lidwarden"));
  EXPECT_EQ(read_file(settings), "{\n  \"model\": \"opus\"\n}");
  EXPECT_EQ(read_file(data / "config.json"), "{}\n");

  ASSERT_EQ(lidwarden({"install"}).code, 0);
  // Without a terminal and without --yes it asks nobody and changes nothing. (Under wine
  // the child has a console of its own to ask at.)
  if (tool.extension() != ".exe") {
    const ToolRun unasked = lidwarden({"uninstall"});
    EXPECT_EQ(unasked.code, 1);
    EXPECT_EQ(unasked.out, "");
    EXPECT_NE(unasked.err.find("Nothing was changed. Run it with --yes"), std::string::npos) << unasked.err;
    EXPECT_EQ(machine()["scheduled_tasks"]["tasks"].size(), 1u);
  }

  // --remove-data takes the data directory too.
  const ToolRun all = lidwarden({"uninstall", "--yes", "--remove-data"});
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_NE(all.out.find("Removed your settings and history (" + path_to_utf8(data) + ").\n"), std::string::npos)
      << all.out;
  EXPECT_FALSE(std::filesystem::exists(data));
}

// The installer's "Open at login": the setting and the Run value agree when the app starts.
TEST_F(CliInstall, OpenAtLoginSetsTheSettingAndTheRunValue) {
  os::SimMachine(machine_file).change([](OrderedJson& m) {
    m["registry"]["hkcu"]["Software\\Microsoft\\Windows\\CurrentVersion\\Run"].erase("Lidwarden");
  });
  std::filesystem::create_directories(data);
  std::ofstream(data / "config.json", std::ios::binary) << R"({"quietMinutes": 12})";
  const ToolRun run = lidwarden({"install", "--open-at-login"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Lidwarden starts at login.\n"), std::string::npos) << run.out;
  EXPECT_EQ(run_key()["Lidwarden"]["data"], "\"" + path_to_utf8(test::built_program("lidwarden-app")) + "\"");
  const auto config = parse_json(read_file(data / "config.json").value_or(""));
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["openAtLogin"], true);
  EXPECT_EQ((*config)["quietMinutes"], 12);
}

TEST_F(CliInstall, ARefusingSchedulerIsToldWithExitCode1) {
  os::SimMachine(machine_file).change([](OrderedJson& m) { m["scheduled_tasks"]["refused"] = true; });
  const ToolRun run = lidwarden({"install"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "lidwarden install: couldn't install the safety watchdog: schtasks.exe: ERROR: Access is denied.\n");
  EXPECT_EQ(machine()["scheduled_tasks"]["tasks"], OrderedJson::object());
}

TEST_F(CliInstall, WithoutTheAppBesideItNothingIsScheduled) {
  os::SimMachine sim;
  std::ofstream(dir / "lidwarden") << "x";
  std::string out;
  std::string err;
  cli::Console console{[&](std::string_view text) { out += text; }, [&](std::string_view text) { err += text; },
                       [] { return std::optional<std::string>(); }};
  EXPECT_EQ(cli::run_install(false, sim.os().scheduler, sim.os().registry, dir / "lidwarden", console), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "lidwarden install: there is no lidwarden-app in " + path_to_utf8(dir.path()) +
                     ", so there is nothing to schedule. Keep lidwarden and lidwarden-app in the same folder.\n");
  EXPECT_EQ(sim.snapshot()["scheduled_tasks"]["tasks"], OrderedJson::object());
}

}  // namespace
}  // namespace lw
