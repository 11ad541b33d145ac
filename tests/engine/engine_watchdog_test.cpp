// The engine and the safety watchdog's task: installed at the first start, checked every
// 150 ticks, and the Run value following openAtLogin.
#include <gtest/gtest.h>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/os.h"
#include "support/engine_rig.h"

namespace lw {
namespace {

constexpr const char* kWarning =
    "The safety watchdog isn't installed, so a crash wouldn't be cleaned up automatically. Run `lidwarden install`.";

class EngineWatchdog : public test::EngineRig {
 protected:
  OrderedJson tasks() { return sim.snapshot()["scheduled_tasks"]["tasks"]; }
  void set_refused(bool refused) {
    sim.change([refused](OrderedJson& m) { m["scheduled_tasks"]["refused"] = refused; });
  }
  // Runs ticks until the tick count reaches `count`.
  void tick_to(std::uint64_t count) {
    while (st().tick_count < count) advance(2);
  }
};

TEST_F(EngineWatchdog, TheFirstStartInstallsTheTaskAndWritesTheMarker) {
  start();
  ASSERT_TRUE(tasks().contains("Lidwarden Watchdog"));
  EXPECT_EQ(tasks()["Lidwarden Watchdog"]["arguments"], "watchdog");
  EXPECT_EQ(read_file(dir / "installed"), std::to_string(kStart));
  tick_to(3);
  EXPECT_EQ(st().watchdog_warning, std::nullopt);
}

TEST_F(EngineWatchdog, WithTheMarkerTheStartLeavesTheTaskToThePeriodicCheck) {
  ASSERT_FALSE(os::write_file(dir / "installed", "1600000000", false));
  start();
  EXPECT_EQ(tasks(), OrderedJson::object());
  // The check finds it missing and installs it once.
  tick_to(3);
  EXPECT_TRUE(tasks().contains("Lidwarden Watchdog"));
  EXPECT_EQ(st().watchdog_warning, std::nullopt);
  EXPECT_EQ(read_file(dir / "installed"), "1600000000");
}

TEST_F(EngineWatchdog, ARefusedInstallLeavesNoMarkerWarnsAndIsTriedOncePerRun) {
  set_refused(true);
  start();
  EXPECT_FALSE(std::filesystem::exists(dir / "installed"));
  tick_to(2);
  EXPECT_EQ(st().watchdog_warning, std::nullopt);
  tick_to(3);
  EXPECT_EQ(st().watchdog_warning, kWarning);
  const auto model = cell.take();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->warning, kWarning);

  // The scheduler would take it now, but this run already made its one attempt.
  set_refused(false);
  tick_to(153);
  EXPECT_EQ(tasks(), OrderedJson::object());
  EXPECT_EQ(st().watchdog_warning, kWarning);

  // Installed from outside (lidwarden install): the next check clears the warning.
  sim.change([](OrderedJson& m) {
    m["scheduled_tasks"]["tasks"]["Lidwarden Watchdog"] = {{"command", "x"}, {"arguments", "watchdog"}, {"xml", ""}};
  });
  tick_to(303);
  EXPECT_EQ(st().watchdog_warning, std::nullopt);
}

TEST_F(EngineWatchdog, OpenAtLoginAddsAndRemovesTheRunValue) {
  start();
  const auto run_key = [&] {
    return sim.snapshot()["registry"]["hkcu"]["Software\\Microsoft\\Windows\\CurrentVersion\\Run"];
  };
  const auto running = os::own_executable_path();
  ASSERT_TRUE(running);
  // The test program has no lidwarden-app beside it: the value names the running program.
  send(action::ToggleOpenAtLogin{});
  EXPECT_TRUE(st().config.open_at_login);
  EXPECT_EQ(run_key()["Lidwarden"], OrderedJson({{"type", "REG_SZ"}, {"data", "\"" + path_to_utf8(*running) + "\""}}));
  send(action::ToggleOpenAtLogin{});
  EXPECT_FALSE(run_key().contains("Lidwarden"));

  // A refused write stays on in the settings and is told.
  sim.change([](OrderedJson& m) { m["registry"]["writes_refused"] = true; });
  send(action::ToggleOpenAtLogin{});
  EXPECT_TRUE(st().config.open_at_login);
  advance(2);
  const OrderedJson shown = sim.snapshot()["notifications"]["shown"];
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back()["title"], "Open at login");
  EXPECT_EQ(shown.back()["body"], "Couldn't add Lidwarden to startup apps");
}

}  // namespace
}  // namespace lw
