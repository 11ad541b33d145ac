// The safety watchdog's task as Windows Task Scheduler gets it, on the simulated laptop's
// scheduler, and the Run value of the start at login.
#include <gtest/gtest.h>

#include <fstream>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/sim/sim_machine.h"
#include "power/watchdog_task.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

// The task definition line by line; {path} is the XML-escaped program.
const std::vector<std::string> kTaskLines = {
    R"(<?xml version="1.0" encoding="UTF-16"?>)",
    R"(<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">)",
    R"(  <RegistrationInfo><Description>Puts apps and power settings back if Lidwarden stops unexpectedly.</Description></RegistrationInfo>)",
    R"(  <Triggers>)",
    R"(    <TimeTrigger>)",
    R"(      <StartBoundary>2025-01-01T00:00:00</StartBoundary>)",
    R"(      <Enabled>true</Enabled>)",
    R"(      <Repetition><Interval>PT1M</Interval><StopAtDurationEnd>false</StopAtDurationEnd></Repetition>)",
    R"(    </TimeTrigger>)",
    R"(  </Triggers>)",
    R"(  <Principals><Principal id="Author"><LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel></Principal></Principals>)",
    R"(  <Settings>)",
    R"(    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>)",
    R"(    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>)",
    R"(    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>)",
    R"(    <StartWhenAvailable>true</StartWhenAvailable>)",
    R"(    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>)",
    R"(    <IdleSettings><StopOnIdleEnd>false</StopOnIdleEnd><RestartOnIdle>false</RestartOnIdle></IdleSettings>)",
    R"(    <AllowStartOnDemand>true</AllowStartOnDemand>)",
    R"(    <Enabled>true</Enabled>)",
    R"(    <Hidden>true</Hidden>)",
    R"(    <ExecutionTimeLimit>PT1M</ExecutionTimeLimit>)",
    R"(    <Priority>7</Priority>)",
    R"(  </Settings>)",
    R"(  <Actions Context="Author"><Exec><Command>{path}</Command><Arguments>watchdog</Arguments></Exec></Actions>)",
    R"(</Task>)",
};

std::vector<std::string> expected_lines(const std::string& escaped_path) {
  std::vector<std::string> lines = kTaskLines;
  for (auto& line : lines) {
    if (const auto at = line.find("{path}"); at != std::string::npos) line.replace(at, 6, escaped_path);
  }
  return lines;
}

std::string expected_text(const std::string& escaped_path) {
  std::string text;
  for (const auto& line : expected_lines(escaped_path)) text += line + "\n";
  return text;
}

TEST(WatchdogTask, TheFileIsUtf16WithAMarkAndTheTableLineByLine) {
  const std::string path = R"(C:\Program Files\Lidwarden\lidwarden-app.exe)";
  // Line by line, so a failure names the line; each line ends with a line feed, the last
  // one included.
  const std::string text = watchdog_task_text(path);
  const auto lines = expected_lines(path);
  std::size_t start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.substr(start, end - start), lines[i]);
    start = end + 1;
  }
  EXPECT_EQ(text.substr(start), "");
  // ASCII text in UTF-16 LE: each character, then a zero byte, after the mark FF FE.
  std::string expected_bytes = "\xFF\xFE";
  for (const char c : expected_text(path)) {
    expected_bytes.push_back(c);
    expected_bytes.push_back('\0');
  }
  EXPECT_EQ(watchdog_task_file(path), expected_bytes);
}

TEST(WatchdogTask, ThePathIsEscapedAmpersandFirst) {
  const struct {
    std::string path;
    std::string command;
  } cases[] = {
      {R"(C:\Tools & Co\<A> "B" 'C'\lidwarden-app.exe)",
       R"(C:\Tools &amp; Co\&lt;A&gt; &quot;B&quot; &apos;C&apos;\lidwarden-app.exe)"},
      {"C:\\&amp;\\x.exe", "C:\\&amp;amp;\\x.exe"},
      {"C:\\Users\\Zoë\\lidwarden-app.exe", "C:\\Users\\Zoë\\lidwarden-app.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(watchdog_task_text(c.path), expected_text(c.command));
  }
}

// Python's XML parser, which knows nothing of ours, reads the file back to the same
// program and argument, non-ASCII characters (a surrogate pair among them) included.
TEST(WatchdogTask, PythonsXmlParserReadsTheProgramBack) {
  if (!test::python3()) GTEST_SKIP() << "python3 is not on PATH";
  test::TempDir dir;
  const std::string path = "C:\\Users\\Zoë 𝄞\\A&B <x> \"q\" 'a'\\lidwarden-app.exe";
  const auto file = dir / "task.xml";
  {
    std::ofstream out(file, std::ios::binary);
    out << watchdog_task_file(path);
  }
  const test::PythonRun run = test::run_python(
      {"-c",
       "import sys, xml.etree.ElementTree as ET\n"
       "data = open(sys.argv[1], 'rb').read()\n"
       "assert data[:2] == b'\\xff\\xfe'\n"
       "root = ET.fromstring(data)\n"
       "ns = {'t': 'http://schemas.microsoft.com/windows/2004/02/mit/task'}\n"
       "assert root.tag == '{' + ns['t'] + '}Task' and root.get('version') == '1.2'\n"
       "exe = root.find('t:Actions/t:Exec', ns)\n"
       "sys.stdout.buffer.write((exe.find('t:Command', ns).text + '|' + exe.find('t:Arguments', ns).text + '|' +\n"
       "    root.find('t:Triggers/t:TimeTrigger/t:Repetition/t:Interval', ns).text).encode('utf-8'))",
       path_to_utf8(file)});
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out, path + "|watchdog|PT1M");
}

TEST(WatchdogTask, TheAppBesideTheRunningProgramIsChosenWhenItIsThere) {
  const struct {
    const char* running;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    const char* chosen;
  } cases[] = {
      {"lidwarden", {"lidwarden", "lidwarden-app"}, {}, "lidwarden-app"},
      {"lidwarden.exe", {"lidwarden.exe", "lidwarden-app.exe"}, {}, "lidwarden-app.exe"},
      {"lidwarden-app.exe", {"lidwarden-app.exe"}, {}, "lidwarden-app.exe"},
      // Started under another name, with no app beside it: the running program itself.
      {"renamed.exe", {"renamed.exe"}, {}, "renamed.exe"},
      {"lidwarden.exe", {"lidwarden.exe", "lidwarden-app"}, {}, "lidwarden.exe"},
      {"lidwarden", {"lidwarden"}, {"lidwarden-app"}, "lidwarden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.running);
    test::TempDir dir;
    for (const auto& name : c.files) std::ofstream(dir / name) << "x";
    for (const auto& name : c.folders) std::filesystem::create_directories(dir / name);
    EXPECT_EQ(app_executable_beside(dir / c.running), dir / c.chosen);
  }
}

class WatchdogOnSim : public ::testing::Test {
 protected:
  OrderedJson tasks() { return sim.snapshot()["scheduled_tasks"]["tasks"]; }
  void refuse() { sim.change([](OrderedJson& m) { m["scheduled_tasks"]["refused"] = true; }); }
  os::SimMachine sim;
  os::TaskScheduler& scheduler = sim.os().scheduler;
};

TEST_F(WatchdogOnSim, InstallHandsTheWholePathOverAndLeavesNoTemporaryFile) {
  const std::filesystem::path app = path_from_utf8("C:\\Program Files\\Lid Warden & Co\\lidwarden-app.exe");
  const auto temp = scheduler.temp_folder() / ("lidwarden-task-" + std::to_string(os::current_process_id()) + ".xml");
  EXPECT_FALSE(watchdog_installed(scheduler));
  ASSERT_EQ(install_watchdog(scheduler, app), std::nullopt);
  const std::string escaped = "C:\\Program Files\\Lid Warden &amp; Co\\lidwarden-app.exe";
  const OrderedJson expected = {{"Lidwarden Watchdog",
                                 {{"command", "C:\\Program Files\\Lid Warden & Co\\lidwarden-app.exe"},
                                  {"arguments", "watchdog"},
                                  {"xml", expected_text(escaped)}}}};
  EXPECT_EQ(tasks(), expected);
  EXPECT_TRUE(watchdog_installed(scheduler));
  EXPECT_FALSE(std::filesystem::exists(temp));
  // Installing again replaces the task.
  ASSERT_EQ(install_watchdog(scheduler, "/opt/lidwarden/lidwarden-app"), std::nullopt);
  EXPECT_EQ(tasks()["Lidwarden Watchdog"]["command"], "/opt/lidwarden/lidwarden-app");

  EXPECT_EQ(remove_watchdog(scheduler), std::nullopt);
  EXPECT_EQ(tasks(), OrderedJson::object());
  EXPECT_FALSE(watchdog_installed(scheduler));
  EXPECT_EQ(remove_watchdog(scheduler), "schtasks.exe: ERROR: The system cannot find the file specified.");
}

TEST_F(WatchdogOnSim, ARefusingSchedulerGivesItsTextAndKeepsNothing) {
  refuse();
  EXPECT_EQ(install_watchdog(scheduler, "/opt/lidwarden/lidwarden-app"), "schtasks.exe: ERROR: Access is denied.");
  EXPECT_EQ(tasks(), OrderedJson::object());
  EXPECT_FALSE(watchdog_installed(scheduler));
  EXPECT_FALSE(std::filesystem::exists(scheduler.temp_folder() /
                                       ("lidwarden-task-" + std::to_string(os::current_process_id()) + ".xml")));
}

TEST_F(WatchdogOnSim, TheSchedulerAnswersWithSchtasksTexts) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    const char* text;
  } cases[] = {
      {{"/query", "/tn", "Lidwarden Watchdog"}, false,
       "schtasks.exe: ERROR: The system cannot find the file specified."},
      {{"/Create", "/TN", "Lidwarden Watchdog"}, false, "schtasks.exe: ERROR: Invalid syntax."},
      {{"/Create", "/F", "/TN", "X", "/XML", "/nonexistent/task.xml"}, false,
       "schtasks.exe: ERROR: The task XML is malformed."},
      {{"/Run", "/TN", "Lidwarden Watchdog"}, false, "schtasks.exe: ERROR: Invalid argument/option - '/Run'."},
      {{"/Delete", "/TN", "Lidwarden Watchdog", "/F"}, false,
       "schtasks.exe: ERROR: The system cannot find the file specified."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const os::SchedulerOutcome outcome = scheduler.run(c.args);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.text, c.text);
  }
}

TEST_F(WatchdogOnSim, StartAtLoginWritesTheQuotedProgramAndTakesItOut) {
  std::string error;
  const auto app = app_executable(error);
  ASSERT_TRUE(app) << error;
  const auto run_value = [&] {
    return sim.snapshot()["registry"]["hkcu"]["Software\\Microsoft\\Windows\\CurrentVersion\\Run"];
  };
  EXPECT_EQ(set_start_at_login(sim.os().registry, true), std::nullopt);
  EXPECT_EQ(run_value()["Lidwarden"], OrderedJson({{"type", "REG_SZ"}, {"data", "\"" + path_to_utf8(*app) + "\""}}));
  EXPECT_EQ(set_start_at_login(sim.os().registry, false), std::nullopt);
  EXPECT_FALSE(run_value().contains("Lidwarden"));
  EXPECT_TRUE(run_value().contains("OneDrive"));

  sim.change([](OrderedJson& m) { m["registry"]["writes_refused"] = true; });
  EXPECT_EQ(set_start_at_login(sim.os().registry, true), "Couldn't add Lidwarden to startup apps");
  EXPECT_EQ(set_start_at_login(sim.os().registry, false), std::nullopt);
}

}  // namespace
}  // namespace lw
