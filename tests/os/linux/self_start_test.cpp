// Linux's stand-ins for the Windows ways of starting the app on its own: the watchdog's
// task as systemd user units, the Run value as an XDG autostart entry.
#include <gtest/gtest.h>

#include <fstream>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/linux/self_start.h"
#include "power/watchdog_task.h"
#include "support/map_env.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw::os::linux_start {
namespace {

// Checks the texts and files that make the app start on its own: unit names, ExecStart lines,
// service and timer units, and desktop entries. The text functions are compared with service_for
// and kTimer, and the same texts are then expected on disk when the SystemdScheduler tests
// install, query and remove the watchdog. Those tests put a logging shell script in systemctl's
// place and need no running systemd, while SystemdAnalyzeAcceptsThem runs the real checker.
// Folders come from a MapEnvironment that points into a temporary directory.
constexpr const char* kDescription =
    "Lidwarden Watchdog: Puts apps and power settings back if Lidwarden stops unexpectedly.";

// Takes the exec line already quoted. The description repeats kDescription, and the two must
// change together: TheTextsAsWritten builds a unit from one and compares it with the other.
std::string service_for(const std::string& exec) {
  return "[Unit]\n"
         "Description=Lidwarden Watchdog: Puts apps and power settings back if Lidwarden stops unexpectedly.\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=" + exec + "\n"
         "TimeoutStartSec=1min\n";
}

// Compared byte for byte with timer_unit's result, blank lines and last newline included.
constexpr const char* kTimer =
    "[Unit]\n"
    "Description=Lidwarden Watchdog every minute\n"
    "\n"
    "[Timer]\n"
    "OnCalendar=minutely\n"
    "AccuracySec=1s\n"
    "Persistent=true\n"
    "\n"
    "[Install]\n"
    "WantedBy=timers.target\n";

void make_executable(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  // The unnamed stream closes at the end of this statement, so the text is complete and the file
  // no longer open for writing when it is run; Linux refuses to execute a file that is.
  std::ofstream(file, std::ios::binary) << text;
  // Replaces the whole mode, leaving rwxr-x---.
  std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

TEST(SystemdUnits, NamesAndExecLines) {
  EXPECT_EQ(unit_name("Lidwarden Watchdog"), "lidwarden-watchdog");
  // Letters are lowered, each run of other characters becomes one "-", and none is left at the
  // ends: "__" gives a single dash and the outer blanks give nothing.
  EXPECT_EQ(unit_name("  A.b__C 2 "), "a-b-c-2");
  const struct {
    std::string program;
    std::vector<std::string> args;
    // No value means the line is refused: for a quote, apostrophe, backslash or control character
    // in the program, or a tab in an argument. Quotes and backslashes in an argument are escaped
    // instead, and its "$" is doubled.
    std::optional<std::string> exec;
  } cases[] = {
      {"/opt/lidwarden/lidwarden-app", {"watchdog"}, R"("/opt/lidwarden/lidwarden-app" "watchdog")"},
      // systemd takes "$" in the program literally and "%%" as one "%".
      {"/home/zoë/A b$x 100%/lidwarden-app", {}, R"("/home/zoë/A b$x 100%%/lidwarden-app")"},
      {"/opt/x", {"a \"b\" \\ $HOME 5%"}, R"("/opt/x" "a \"b\" \\ $$HOME 5%%")"},
      {"/opt/it's/app", {}, std::nullopt},
      {"/opt/\"q\"/app", {}, std::nullopt},
      {"/opt/back\\slash/app", {}, std::nullopt},
      {"/opt/line\nfeed/app", {}, std::nullopt},
      {"/opt/x", {"tab\there"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(exec_start(c.program, c.args), c.exec);
  }
}

TEST(SystemdUnits, TheTextsAsWritten) {
  EXPECT_EQ(service_unit(kDescription, R"("/opt/app" "watchdog")"), service_for(R"("/opt/app" "watchdog")"));
  EXPECT_EQ(timer_unit("Lidwarden Watchdog"), std::string(kTimer));
  // A "%" in a description would start a specifier.
  EXPECT_NE(timer_unit("100% sure").find("\nDescription=100%% sure every minute\n"), std::string::npos);
}

// systemd's own checker, which knows nothing of ours, loads both units and finds the
// program behind a path with blanks, "$", "%", "&" and a non-ASCII letter.
TEST(SystemdUnits, SystemdAnalyzeAcceptsThem) {
  const auto analyze = test::find_on_path("systemd-analyze");
  if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed";
  test::TempDir dir;
  std::filesystem::create_directories(dir / "runtime");
  // Overwrites both units and returns the exit code with all output; -1 stands for a checker that
  // did not start or did not finish within a minute. The files share a base name because a timer
  // without Unit= starts the service of its own name.
  const auto verify = [&](const std::string& service, const std::string& timer) {
    std::ofstream(dir / "lidwarden-watchdog.service", std::ios::binary) << service;
    std::ofstream(dir / "lidwarden-watchdog.timer", std::ios::binary) << timer;
    Launch launch;
    launch.program = *analyze;
    launch.args = {"verify", "--user", path_to_utf8(dir / "lidwarden-watchdog.service"),
                   path_to_utf8(dir / "lidwarden-watchdog.timer")};
    // Without a running systemd it needs a runtime folder of its own.
    launch.env = {{"XDG_RUNTIME_DIR", path_to_utf8(dir / "runtime")}, {"SYSTEMD_LOG_COLOR", "0"}};
    launch.capture_output = true;
    launch.capture_errors = true;
    auto child = start_child(launch);
    if (!child) return std::pair{-1, std::string("could not start")};
    const int code = child->wait(std::chrono::seconds(60)).value_or(-1);
    return std::pair{code, child->output() + child->error_output()};
  };
  // A unit it must accept, to tell a container where the checker cannot run from a fault.
  if (verify(service_for("\"/bin/true\""), kTimer).first != 0) GTEST_SKIP() << "systemd-analyze verify can't run here";

  const auto app = dir / "Lid Warden $HOME 100% & Zoë" / "lidwarden-app";
  // The checker wants an executable file behind ExecStart but does not run it, so an empty script
  // will do.
  make_executable(app, "#!/bin/sh\n");
  const auto exec = exec_start(path_to_utf8(app), {"watchdog"});
  ASSERT_TRUE(exec);
  const auto [code, out] = verify(service_unit(kDescription, *exec), timer_unit("Lidwarden Watchdog"));
  EXPECT_EQ(code, 0) << out;
  // And it does notice a program that is not there.
  const auto missing = exec_start(path_to_utf8(dir / "Lid Warden $HOME 100% & Zoë" / "lidwarden-ap"), {"watchdog"});
  EXPECT_NE(verify(service_unit(kDescription, *missing), kTimer).first, 0);
}

// The scheduler with a stand-in systemctl that logs its arguments one per line.
class SystemdScheduler : public ::testing::Test {
 protected:
  SystemdScheduler() {
    // Each call is logged with a closing "---" before the "fail" file is looked at, so failed
    // calls are in the log too. The blanks around the message are there to be trimmed.
    make_executable(dir / "bin" / "systemctl",
                    "#!/bin/sh\n"
                    "printf '%s\\n' \"$@\" >> '" + path_to_utf8(log) + "'\n"
                    "echo --- >> '" + path_to_utf8(log) + "'\n"
                    "if [ -f '" + path_to_utf8(dir / "fail") + "' ]; then\n"
                    "  echo ' Failed to enable unit: boom ' >&2; exit 1\n"
                    "fi\n");
    std::filesystem::create_directories(dir / "runtime" / "systemd");
    // This file is the sign of a running user instance, and its being there is enough: it is empty
    // and no socket.
    std::ofstream(dir / "runtime" / "systemd" / "private") << "";
    env.vars = {{"PATH", path_to_utf8(dir / "bin")},
                {"XDG_RUNTIME_DIR", path_to_utf8(dir / "runtime")},
                {"XDG_CONFIG_HOME", path_to_utf8(dir / "config")},
                {"HOME", path_to_utf8(dir / "home")}};
  }
  // A missing log reads as no calls. Tests delete it between steps, so each comparison sees only
  // what came after.
  std::string calls() { return read_file(log).value_or(""); }
  std::filesystem::path units() { return dir / "config" / "systemd" / "user"; }

  test::TempDir dir;
  std::filesystem::path log = dir / "systemctl.log";
  test::MapEnvironment env;
  // Made while env is still empty, as members are set up before the constructor's body fills in
  // the variables. The tests therefore rely on the scheduler looking them up when it is called.
  std::unique_ptr<TaskScheduler> scheduler = make_systemd_scheduler(env);
};

TEST_F(SystemdScheduler, InstallQueryAndRemoveGoThroughSystemctl) {
  ASSERT_EQ(install_watchdog(*scheduler, "/opt/Lid Warden/lidwarden-app"), std::nullopt);
  EXPECT_EQ(read_file(units() / "lidwarden-watchdog.service"),
            service_for(R"("/opt/Lid Warden/lidwarden-app" "watchdog")"));
  EXPECT_EQ(read_file(units() / "lidwarden-watchdog.timer"), std::string(kTimer));
  // The reload comes first, so that enable, which also starts the timer, works on the units just
  // written.
  EXPECT_EQ(calls(), "--user\ndaemon-reload\n---\n--user\nenable\n--now\nlidwarden-watchdog.timer\n---\n");
  // The definition went through the login's own runtime folder and is gone.
  const std::string task_file = "lidwarden-task-" + std::to_string(current_process_id()) + ".xml";
  EXPECT_FALSE(std::filesystem::exists(dir / "runtime" / task_file));

  std::filesystem::remove(log);
  EXPECT_TRUE(watchdog_installed(*scheduler));
  EXPECT_EQ(calls(), "--user\nis-enabled\n--quiet\nlidwarden-watchdog.timer\n---\n");

  std::filesystem::remove(log);
  EXPECT_EQ(remove_watchdog(*scheduler), std::nullopt);
  EXPECT_EQ(calls(), "--user\ndisable\n--now\nlidwarden-watchdog.timer\n---\n--user\ndaemon-reload\n---\n");
  EXPECT_FALSE(std::filesystem::exists(units() / "lidwarden-watchdog.service"));
  EXPECT_FALSE(std::filesystem::exists(units() / "lidwarden-watchdog.timer"));
  // A second removal is an error that names the folder, not a silent success.
  EXPECT_EQ(remove_watchdog(*scheduler),
            "systemctl: there is no lidwarden-watchdog.timer in " + path_to_utf8(units()));
}

TEST_F(SystemdScheduler, FailuresAreToldWithoutGuessing) {
  std::ofstream(dir / "fail") << "";
  // The script's error text comes back without its outer blanks and newline, behind the name of
  // the tool.
  EXPECT_EQ(install_watchdog(*scheduler, "/opt/app"), "systemctl: Failed to enable unit: boom");
  EXPECT_FALSE(watchdog_installed(*scheduler));

  std::filesystem::remove(dir / "fail");
  EXPECT_EQ(install_watchdog(*scheduler, "/opt/it's/app"),
            "systemctl: systemd can't start a program whose path has a quote, an apostrophe, a backslash or a "
            "control character: /opt/it's/app");

  // No user instance: nothing is written and systemctl is never asked.
  std::filesystem::remove(log);
  // Cleared together with the log, so that the checks at the end show that these attempts neither
  // wrote units nor called systemctl.
  std::filesystem::remove_all(units());
  std::filesystem::remove(dir / "runtime" / "systemd" / "private");
  const std::string no_instance =
      "systemctl: no systemd user instance runs for this login (there is no $XDG_RUNTIME_DIR/systemd/private), so "
      "nothing can be scheduled here";
  EXPECT_EQ(install_watchdog(*scheduler, "/opt/app"), no_instance);
  EXPECT_FALSE(watchdog_installed(*scheduler));
  // A missing variable has to give the same message as a missing file.
  env.vars.erase("XDG_RUNTIME_DIR");
  EXPECT_EQ(install_watchdog(*scheduler, "/opt/app"), no_instance);
  EXPECT_EQ(calls(), "");
  EXPECT_FALSE(std::filesystem::exists(units()));
}

TEST(Autostart, TheRunValueBecomesAnEntry) {
  const struct {
    const char* command;
    // No value means no entry: for an empty program or one with a line break. In the second row a
    // "$" becomes "\$" for the Exec key and then "\\$", and one backslash becomes two and then
    // four.
    std::optional<std::string> exec;
  } cases[] = {
      {R"("/opt/Lid Warden/lidwarden-app")", R"("/opt/Lid Warden/lidwarden-app")"},
      // Quoted for the Exec key, then backslashes escaped again for the string value;
      // "%" doubled for the field codes.
      {R"("/home/a $b `c` d\e 50%/app" --x)", R"("/home/a \\$b \\`c\\` d\\\\e 50%%/app" "--x")"},
      {"/opt/plain/app", R"("/opt/plain/app")"},
      {"\"\"", std::nullopt},
      {"\"/opt/line\nfeed/app\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto entry = autostart_entry("Lidwarden", c.command);
    if (!c.exec) {
      EXPECT_EQ(entry, std::nullopt);
      continue;
    }
    EXPECT_EQ(entry, "[Desktop Entry]\nType=Application\nName=Lidwarden\nExec=" + *c.exec + "\nTerminal=false\n");
  }
}

TEST(Autostart, TheRegistryKeepsOnlyTheRunKeyAsFiles) {
  test::TempDir dir;
  test::MapEnvironment env;
  env.vars = {{"XDG_CONFIG_HOME", path_to_utf8(dir / "config")}, {"HOME", path_to_utf8(dir / "home")}};
  auto registry = make_autostart_registry(env);
  const auto entry = dir / "config" / "autostart" / "lidwarden.desktop";

  ASSERT_EQ(set_start_at_login(*registry, true), std::nullopt);
  std::string error;
  const auto app = app_executable(error);
  ASSERT_TRUE(app) << error;
  EXPECT_EQ(read_file(entry), autostart_entry("Lidwarden", "\"" + path_to_utf8(*app) + "\""));
  // The entry is on disk at this point, yet reading the value back is expected to give nothing.
  EXPECT_EQ(registry->get_string(kRunKey, kRunValueName), std::nullopt);
  // Key and value name are matched without regard to case, as in the Windows registry, so this
  // deletes the file written above.
  EXPECT_TRUE(registry->delete_value("software\\microsoft\\windows\\currentversion\\run", "LIDWARDEN"));
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Deleting a value that is already gone counts as done.
  EXPECT_TRUE(registry->delete_value(kRunKey, kRunValueName));

  // Other keys, and names that are no plain file names, are refused.
  EXPECT_FALSE(registry->set_string("Software\\Classes\\AppUserModelId\\Lidwarden.App", "DisplayName", "x"));
  // As a file name this would lead out of the autostart folder.
  EXPECT_FALSE(registry->set_string(kRunKey, "../evil", "\"/opt/app\""));
  EXPECT_FALSE(registry->set_string(kRunKey, ".hidden", "\"/opt/app\""));

  // A relative XDG_CONFIG_HOME does not count: the home's .config does.
  env.vars["XDG_CONFIG_HOME"] = "relative";
  ASSERT_TRUE(registry->set_string(kRunKey, "Lidwarden", "\"/opt/app\""));
  EXPECT_TRUE(std::filesystem::exists(dir / "home" / ".config" / "autostart" / "lidwarden.desktop"));
  env.vars.clear();
  // With neither XDG_CONFIG_HOME nor HOME there is no folder to write to, so the call has to fail.
  EXPECT_FALSE(registry->set_string(kRunKey, "Lidwarden", "\"/opt/app\""));
}

}  // namespace
}  // namespace lw::os::linux_start
