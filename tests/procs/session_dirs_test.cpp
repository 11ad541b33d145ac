// Walking a session folder only when the system reports a change must give, tick by
// tick, what walking it every tick gives.
#include "procs/session_dirs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "support/temp_dir.h"

namespace lw {
namespace {

TEST(SessionDirs, WatchingGivesTheSameAnswersAsWalkingEveryTick) {
  test::TempDir dir;
  const std::filesystem::path root = dir / "projects";
  std::filesystem::create_directories(root / "a" / "b");
  WalkingSessionDirs walking;
  WatchedSessionDirs watched;
  std::mt19937 rng(11);
  std::int64_t now_ms = 0;
  int changes_seen = 0;
  std::optional<os::FileTime> previous;
  for (int tick = 0; tick < 60; ++tick) {
    SCOPED_TRACE(tick);
    // Some ticks the agent writes somewhere in its tree; some ticks nothing happens.
    switch (rng() % 4) {
      case 0: {
        std::ofstream(root / "a" / "b" / ("log" + std::to_string(rng() % 5) + ".jsonl"), std::ios::app) << "x\n";
        break;
      }
      case 1: std::filesystem::create_directories(root / ("s" + std::to_string(tick)) / "deep"); break;
      case 2: {
        std::ofstream(root / ("s" + std::to_string(tick > 0 ? tick - 1 : 0)) / "deep" / "new.jsonl") << "y";
        break;
      }
      default: break;
    }
    // Events arrive from the system a moment after the write.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    now_ms += 2000;
    const auto expected = walking.newest(root, now_ms);
    EXPECT_EQ(watched.newest(root, now_ms), expected);
    if (expected != previous) ++changes_seen;
    previous = expected;
  }
  EXPECT_GT(changes_seen, 10);  // the sequence really did change the answer
}

TEST(SessionDirs, AMissingFolderIsPickedUpOnceItAppears) {
  test::TempDir dir;
  const std::filesystem::path root = dir / ".codex" / "sessions";
  WatchedSessionDirs watched;
  EXPECT_EQ(watched.newest(root, 0), std::nullopt);
  std::filesystem::create_directories(root / "2026");
  std::ofstream(root / "2026" / "run.jsonl") << "z";
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(watched.newest(root, 2000), WalkingSessionDirs().newest(root, 2000));
  EXPECT_NE(watched.newest(root, 4000), std::nullopt);
}

}  // namespace
}  // namespace lw
