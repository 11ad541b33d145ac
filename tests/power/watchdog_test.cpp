#include "power/watchdog.h"

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "engine/markers.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

class Watchdog : public ::testing::Test {
 protected:
  Watchdog() {
    sim.change([](OrderedJson& m) {
      m["clock"]["fixed_unix"] = 1'700'000'000;
      m["processes"] = OrderedJson::array();
      m["processes"].push_back({{"pid", 77}, {"start", 5000}});
      m["processes"].push_back({{"pid", 78}, {"start", 6000}, {"exited", true}});
    });
    write_hold_marker(dir.path(), 1'699'999'000);
  }
  test::TempDir dir;
  os::SimMachine sim;
};

TEST_F(Watchdog, ALiveInstanceIsLeftAlone) {
  ASSERT_FALSE(write_atomic(dir / "alive", "1699999990 77 5000"));
  EXPECT_EQ(run_watchdog(sim.os(), dir.path()), "alive");
  EXPECT_EQ(read_file(dir / "hold"), "1699999000");
}

TEST_F(Watchdog, ADeadInstanceIsCleanedUp) {
  const struct { const char* label; std::optional<std::string> alive; } cases[] = {
      {"writer ended", "1699999995 78 6000"},
      {"stale", "1699990000 77 5000"},
      {"no heartbeat", std::nullopt},
      {"garbage", "not a heartbeat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_hold_marker(dir.path(), 1'699'999'000);
    std::filesystem::remove(dir / "alive");
    if (c.alive) {
      ASSERT_FALSE(write_atomic(dir / "alive", *c.alive));
    }
    EXPECT_EQ(run_watchdog(sim.os(), dir.path()), "restored");
    EXPECT_FALSE(std::filesystem::exists(dir / "hold"));
  }
}

}  // namespace
}  // namespace lw
