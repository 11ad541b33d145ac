// The task definition handed to the system's own schtasks.exe through the real scheduler
// seam, under a test name of its own so a machine's real watchdog task is never touched.
#include <gtest/gtest.h>

#include <fstream>

#include "common/paths.h"
#include "os/os.h"
#include "os/scheduler.h"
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

}  // namespace
}  // namespace lw
