// Settings as a person sees them: the files the running app leaves and how it answers
// hand edits.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json_file.h"
#include "settings/config.h"
#include "settings/files.h"
#include "settings/safety.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

// Polls ready every 100 ms until it returns true or the limit runs out.
template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(100ms);
  }
  // One last look, so a condition met during the final sleep still counts and a limit of zero
  // still checks once.
  return ready();
}

// Each test gets its own temporary folder as APPDATA, with the app's files in its Lidwarden
// subfolder. Members are destroyed in reverse order, so app goes before dir, and data must stay
// below dir, which it is built from.
class SettingsApp : public ::testing::Test {
 protected:
  void start() {
    os::Launch l;
    l.program = test::built_program("lidwarden-app");
    // No system bus: the app must never take this machine's own locks or put it to sleep.
    l.env = {{"APPDATA", dir.path().string()}, {"XDG_RUNTIME_DIR", dir.path().string()},
             {"LIDWARDEN_MACHINE", std::nullopt}, {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    std::string error;
    app = os::start_child(l, &error);
    ASSERT_TRUE(app) << error;
    // The tests read the settings files straight after this wait, so they count on those being
    // written by the time "alive" exists.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(data / "alive"); }, 15s));
  }
  ~SettingsApp() override {
    if (app) app->kill();
  }
  std::optional<std::string> file(const char* name) { return read_file(data / name); }

  test::TempDir dir;
  std::filesystem::path data = dir.path() / "Lidwarden";
  std::unique_ptr<os::Child> app;
};

TEST_F(SettingsApp, FirstStartLeavesCompleteFiles) {
  start();
  EXPECT_EQ(file("config.json"), config_text(Config{}));
  // 15 is the default battery floor; the hand-edit test below sees 30 take its place.
  EXPECT_EQ(file("safety.json"), safety_text(Safety{true, 15, false}));
}

TEST_F(SettingsApp, AnArrayAtStartIsSetAsideAndReplaced) {
  std::filesystem::create_directories(data);
  // write_atomic gives a false value on success, hence ASSERT_FALSE.
  ASSERT_FALSE(write_atomic(data / "config.json", "[1, 2, 3]"));
  start();
  EXPECT_EQ(file("config.json"), config_text(Config{}));
  int copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    const std::string name = entry.path().filename().string();
    // The middle of the copy's name is not fixed here, so only its two ends are matched.
    if (name.starts_with("config.broken-") && name.ends_with(".json")) {
      ++copies;
      EXPECT_EQ(read_file(entry.path()), "[1, 2, 3]");
    }
  }
  EXPECT_EQ(copies, 1);
}

// Switching heat_guard off is undone, while raising the floor from 15 to 30 is kept and carried
// into safety.json.
TEST_F(SettingsApp, HandEditsAreTurnedBackOrAccepted) {
  start();
  Config loosened;
  loosened.heat_guard = false;
  ASSERT_FALSE(write_atomic(data / "config.json", config_text(loosened)));
  EXPECT_TRUE(eventually([&] { return file("config.json") == config_text(Config{}); }, 15s));

  Config raised;
  raised.battery_floor = 30;
  ASSERT_FALSE(write_atomic(data / "config.json", config_text(raised)));
  // Waits on safety.json because config.json already holds the raised text from the write above;
  // only once the app has reacted does the next check show that the edit was kept.
  EXPECT_TRUE(eventually([&] { return file("safety.json") == safety_text(Safety{true, 30, false}); }, 15s));
  EXPECT_EQ(file("config.json"), config_text(raised));
}

}  // namespace
}  // namespace lw
