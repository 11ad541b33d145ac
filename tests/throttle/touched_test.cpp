// touched.json as the crash recovery reads it: only entries that name a process exactly.
#include <gtest/gtest.h>

#include <random>

#include "common/json_file.h"
#include "support/temp_dir.h"
#include "os/sim/sim_machine.h"
#include "throttle/throttler.h"
#include "throttle/touched.h"

namespace lw {
namespace {

// Checks the list of touched processes from its text up to the recovery that acts on it. The first
// test counts the entries read_touched accepts from good and malformed text, and the second sends
// a list through save_touched and load_touched. The last writes damaged copies of a valid list to
// disk and lets put_back_leftovers act on each against one simulated machine, whose state is
// examined at the end.
TEST(TouchedFile, OnlyEntriesThatNameAProcessExactlyAreRead) {
  const char* good = R"({"pid": 77, "exe": "slack", "start": 133000000000000000, "paused": true})";
  struct Case {
    std::string text;
    std::size_t entries;
  };
  // Junk beside a good entry is skipped without losing that entry, while one bad field drops its
  // whole entry. The pid 4294967296 is 2^32, one more than 32 bits hold; cut down to 32 bits it
  // would become 0.
  const Case cases[] = {
      {"", 0},
      {"not json", 0},
      {R"({"pid": 77})", 0},
      {"[" + std::string(good) + "]", 1},
      {"[" + std::string(good) + ", 5, null, \"x\", []]", 1},
      {R"([{"pid": -77, "exe": "slack", "start": 1, "paused": true}])", 0},
      {R"([{"pid": 77.5, "exe": "slack", "start": 1, "paused": true}])", 0},
      {R"([{"pid": 4294967296, "exe": "slack", "start": 1, "paused": true}])", 0},
      {R"([{"pid": "77", "exe": "slack", "start": 1, "paused": true}])", 0},
      {R"([{"pid": 77, "exe": "slack", "start": 1.5, "paused": true}])", 0},
      {R"([{"pid": 77, "exe": 5, "start": 1, "paused": true}])", 0},
      {R"([{"pid": 77, "exe": "slack", "start": 1, "paused": "yes"}])", 0},
      {R"([{"pid": 77, "exe": "slack", "start": 1}])", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_touched(c.text).size(), c.entries) << c.text;
  }
}

TEST(TouchedFile, WrittenAndReadBackUnchangedAndAnEmptyListLeavesNoFile) {
  test::TempDir dir;
  // These start times are too large for a double, which near this size steps by 16: both would
  // round to 133000000000000000, so the comparison below also fails if they ever pass through
  // floating point.
  const std::vector<Touched> list = {
      {4242, "chrome", 133000000000000001ULL, false, 32, std::nullopt},
      {4243, "slack", 133000000000000002ULL, true, kUnknownPrevious, std::nullopt},
  };
  ASSERT_FALSE(save_touched(dir.path(), list));
  EXPECT_EQ(load_touched(dir.path()), list);
  // A missing or odd `previous` is unknown; another build's `unit` is kept as read.
  EXPECT_EQ(read_touched(R"([{"pid": 9, "exe": "a", "start": 1, "paused": false, "previous": "x", "unit": "u"}])")
                .at(0),
            (Touched{9, "a", 1, false, kUnknownPrevious, std::string("u")}));
  // The file saved above still exists here, so saving an empty list has to remove it, and loading
  // without a file has to give an empty list.
  ASSERT_FALSE(save_touched(dir.path(), {}));
  EXPECT_FALSE(std::filesystem::exists(dir / kTouchedFile));
  EXPECT_TRUE(load_touched(dir.path()).empty());
}

// Random damage to a real file never crashes the put-back and never changes a process
// that the file did not name exactly: the bystanders keep their state.
TEST(TouchedFile, DamagedFilesNeverTouchAnotherProcess) {
  test::TempDir dir;
  os::SimMachine sim;
  const std::uint32_t pids[] = {1, 4, 4242, 4243, 4244, 4245};
  for (const auto pid : pids) {
    os::SimProcess p;
    p.pid = pid;
    p.parent = 1;
    p.name = "app" + std::to_string(pid) + ".exe";
    // Each start time ends in the process's own pid, so a pid damaged from 4242 to 4244 meets a
    // live process but still carries the start time of 4242.
    p.start = 133000000000000000ULL + pid;
    sim.add_process(p);
  }
  // Every process looks slowed and paused, so any wrong put-back would show.
  sim.change([](OrderedJson& m) {
    for (auto& p : m["processes"]) {
      p["priority_class"] = 64;
      p["suspend_count"] = 1;
    }
  });
  const std::vector<Touched> list = {
      {4242, "app4242", 133000000000004242ULL, false, 32, std::nullopt},
      {4243, "app4243", 133000000000004243ULL, true, kUnknownPrevious, std::nullopt},
  };
  const std::string text = touched_text(list);
  // The fixed seed gives the same damage on each run, so a failure can be repeated.
  std::mt19937 random(20261214);
  for (int round = 0; round < 1500; ++round) {
    std::string damaged = text;
    const int edits = 1 + static_cast<int>(random() % 4);
    // Earlier edits may have erased everything, and the modulo below needs a size above zero.
    for (int e = 0; e < edits && !damaged.empty(); ++e) {
      const std::size_t at = random() % damaged.size();
      switch (random() % 3) {
        case 0: damaged[at] = static_cast<char>(random() % 256); break;
        case 1: damaged.erase(at, 1 + random() % 8); break;
        default: damaged.insert(at, 1, "0123456789-.\"{}[],:e"[random() % 20]); break;
      }
    }
    ASSERT_FALSE(os::write_file(dir / kTouchedFile, damaged, false));
    std::vector<Touched> touched;
    // The machine is not reset between rounds, so a wrong put-back in any of them still shows in
    // the single check after the loop.
    Throttler(sim.os().processes, dir.path(), touched).put_back_leftovers();
  }
  const OrderedJson m = sim.snapshot();
  for (const auto& p : m["processes"]) {
    const auto pid = p["pid"].get<std::uint32_t>();
    // These two are named by the list itself and may rightly be restored whenever their entries
    // survive the damage.
    if (pid == 4242 || pid == 4243) continue;
    EXPECT_EQ(p["priority_class"], 64) << pid;
    EXPECT_EQ(p["suspend_count"], 1) << pid;
  }
}

}  // namespace
}  // namespace lw
