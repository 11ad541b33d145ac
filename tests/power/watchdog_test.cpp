#include "power/watchdog.h"

#include <gtest/gtest.h>

#include "approve/approve.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "os/sim/sim_machine.h"
#include "power/markers.h"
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

// After a crash the approval settings go back as a quit would have put them: "work" and
// "time" are over, "until I turn it off" stays on.
TEST_F(Watchdog, PutsBackApprovalSettingsThatEndWithTheApp) {
  const auto home = dir / "home";
  sim.set_env("USERPROFILE", path_to_utf8(home));
  sim.set_env("CODEX_HOME", path_to_utf8(dir / "codex"));
  const std::string claude_before = "{\"model\": \"opus\"}\n";
  const std::string codex_before = "model = \"o3\"\n";
  const auto claude = home / ".claude" / "settings.json";
  const auto codex = dir / "codex" / "config.toml";
  std::filesystem::create_directories(claude.parent_path());
  std::filesystem::create_directories(codex.parent_path());
  for (const auto end : {approve::ApproveEnd::work, approve::ApproveEnd::time, approve::ApproveEnd::manual}) {
    SCOPED_TRACE(static_cast<int>(end));
    ASSERT_FALSE(write_atomic(claude, claude_before));
    ASSERT_FALSE(write_atomic(codex, codex_before));
    approve::AutoApprove app(approve::approve_paths(sim.os().env, dir.path()));
    app.turn_on(end, 1'699'999'000);
    ASSERT_TRUE(app.is_on());

    EXPECT_EQ(run_watchdog(sim.os(), dir.path()), "restored");
    if (end == approve::ApproveEnd::manual) {
      EXPECT_TRUE(std::filesystem::exists(dir / "auto-approve.json"));
      EXPECT_EQ(read_file(codex), "sandbox_mode = \"danger-full-access\"\napproval_policy = \"never\"\nmodel = \"o3\"\n");
      EXPECT_FALSE(app.restore());
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "auto-approve.json"));
    EXPECT_EQ(read_file(claude), "{\n  \"model\": \"opus\"\n}");
    EXPECT_EQ(read_file(codex), codex_before);
  }
}

}  // namespace
}  // namespace lw
