// The task definition handed to the system's own schtasks.exe through the real scheduler
// seam, under a test name of its own so a machine's real watchdog task is never touched.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "common/paths.h"
#include "os/os.h"
#include "os/scheduler.h"
#include "os/win/child_helper.h"
#include "os/win/scheduler.h"
#include "power/watchdog_task.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

TEST(WinScheduler, SchtasksAcceptsTheTaskFileForAPathWithSpacesAndAmpersands) {
  test::TempDir dir;
  const auto file = dir / "task.xml";
  {
    std::ofstream out(file, std::ios::binary);
    out << watchdog_task_file("C:\\Program Files\\R&D <tools>\\lidwarden-app.exe");
  }
  const std::string name = "Lidwarden Test Task " + std::to_string(os::current_process_id());
  auto scheduler = os::make_native_scheduler();
  const auto created = scheduler->run({"/Create", "/F", "/TN", name, "/XML", path_to_utf8(file)});
  EXPECT_TRUE(created.ok) << created.text;
  const auto deleted = scheduler->run({"/Delete", "/TN", name, "/F"});
  EXPECT_TRUE(deleted.ok) << deleted.text;
  // A definition that is not one is refused with schtasks' own words.
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "not a task";
  }
  const auto refused = scheduler->run({"/Create", "/F", "/TN", name, "/XML", path_to_utf8(file)});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text.rfind("schtasks.exe: ", 0), 0u) << refused.text;
  (void)scheduler->run({"/Delete", "/TN", name, "/F"});
}

// schtasks writes in the console's OEM code page (850 on a French system), so its words
// reach the person intact only when read in that page rather than as UTF-8.
TEST(WinScheduler, WhatSchtasksSaysIsReadInTheOemCodePage) {
  if (::GetOEMCP() == CP_UTF8) GTEST_SKIP() << "the OEM code page is UTF-8 here: nothing to tell apart";
  const auto helper = os::own_executable_path();
  ASSERT_TRUE(helper);
  // The stand-in for schtasks is this binary, doing the job the variables name.
  ::SetEnvironmentVariableW(L"LIDWARDEN_TEST_CHILD", L"oem");
  const struct {
    const wchar_t* exit;
    bool ok;
    std::string text;
  } cases[] = {
      {L"1", false, "schtasks.exe: ERREUR : Acc\xC3\xA8s refus\xC3\xA9."},
      {L"0", true, "ERREUR : Acc\xC3\xA8s refus\xC3\xA9.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ok);
    ::SetEnvironmentVariableW(L"LIDWARDEN_TEST_EXIT", c.exit);
    const os::SchedulerOutcome outcome = os::win::make_win_scheduler(*helper)->run({"/Query"});
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.text, c.text);
  }
  ::SetEnvironmentVariableW(L"LIDWARDEN_TEST_CHILD", nullptr);
  ::SetEnvironmentVariableW(L"LIDWARDEN_TEST_EXIT", nullptr);
}

}  // namespace
}  // namespace lw
