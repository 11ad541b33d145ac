// The records of what to put back (restore.json, touched.json) when they are there but
// cannot be read, or cannot be written: nothing is deleted or replaced with an empty
// record, and nothing is changed without its note on disk.
#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

#include "common/json_file.h"
#include "os/file_writes.h"
#include "power/restore.h"
#include "power/watchdog.h"
#include "support/temp_dir.h"
#include "power_fixture.h"
#include "throttle/throttler.h"

namespace lw {
namespace {

// A file that is there and cannot be used: a folder in its place, or bytes that are not
// the record.
struct Damage {
  const char* label;
  std::optional<std::string> bytes;  // nothing: a folder
};
const Damage kDamages[] = {{"folder", std::nullopt}, {"not json", "{\"lid_action\": [1,"}, {"wrong shape", "[1, 2]"}};

void damage(const std::filesystem::path& file, const Damage& d) {
  std::error_code ec;
  std::filesystem::remove_all(file, ec);
  if (d.bytes) {
    ASSERT_FALSE(os::write_file(file, *d.bytes, false));
  } else {
    std::filesystem::create_directories(file / "kept");
  }
}

// What is there now: the folder's mark or the bytes.
std::string found(const std::filesystem::path& file) {
  if (std::filesystem::is_directory(file)) return std::filesystem::exists(file / "kept") ? "folder" : "emptied folder";
  return read_file(file).value_or("missing");
}

std::string as_found(const Damage& d) { return d.bytes.value_or("folder"); }

class Unreadable : public test::PowerTest {
 protected:
  Unreadable() {
    sim.change([](OrderedJson& m) { m["clock"]["fixed_unix"] = 1'700'000'000; });
    // An earlier run left the lid on "Do nothing".
    set_setting(test::kBalanced, "lid_close_action", 0, 0);
  }
};

TEST_F(Unreadable, TheWatchdogKeepsAnUnreadableRecordForTheNextRun) {
  for (const char* name : {kRestoreFile, kTouchedFile}) {
    for (const Damage& d : kDamages) {
      // A touched.json that is a JSON array is read (tolerantly), so its "wrong shape" is
      // an object.
      Damage used = d;
      if (std::string(name) == kTouchedFile && d.bytes == std::string("[1, 2]")) used.bytes = "{}";
      SCOPED_TRACE(std::string(name) + ": " + used.label);
      damage(dir / name, used);
      EXPECT_EQ(run_watchdog(sim.os(), dir.path()), "partly restored");
      EXPECT_EQ(found(dir / name), as_found(used));
      std::error_code ec;
      std::filesystem::remove_all(dir / name, ec);
    }
  }
  // Readable again, it is put back and goes.
  Restore record;
  record.lid_action = {{1, 2}};
  record.lid_scheme = test::kBalanced;
  ASSERT_FALSE(save_restore(dir.path(), record));
  EXPECT_EQ(run_watchdog(sim.os(), dir.path()), "restored");
  EXPECT_EQ(setting(test::kBalanced, "lid_close_action"), "[1,2]");
  EXPECT_FALSE(std::filesystem::exists(dir / kRestoreFile));
}

TEST_F(Unreadable, SavingNeverReplacesOrDeletesAnUnreadableRecord) {
  Restore some;
  some.boost_dc = BoostDc{test::kBalanced, 2};
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.label);
    damage(dir / kRestoreFile, d);
    for (const Restore& record : {Restore{}, some}) {
      EXPECT_EQ(save_restore(dir.path(), record), "Lidwarden can't read it, so it keeps it as it is");
      EXPECT_EQ(found(dir / kRestoreFile), as_found(d));
    }
    EXPECT_TRUE(read_restore_file(dir.path()).unreadable);
    // Nothing is changed without its note: the lid stays as the person has it.
    set_setting(test::kBalanced, "lid_close_action", 1, 1);
    record = Restore{};
    EXPECT_EQ(start_keep_awake(ctx, control, "x", record),
              "Lidwarden couldn't save its recovery record (is the disk full?), so it won't change what closing the "
              "lid does");
    EXPECT_EQ(setting(test::kBalanced, "lid_close_action"), "[1,1]");
    EXPECT_TRUE(record.empty());
  }
  EXPECT_FALSE(read_restore_file(dir.path() / "elsewhere").unreadable);  // missing is just empty
}

TEST(RestoreMerge, ALateRecordFillsOnlyWhatTheLiveOneLacks) {
  Restore live;
  live.boost_dc = BoostDc{test::kBalanced, 3};
  live.lid_more = {{test::kSaver, 1, 1}};
  Restore late;
  late.boost_dc = BoostDc{test::kBalanced, 1};
  late.lid_action = {{2, 2}};
  late.lid_scheme = test::kBalanced;
  late.lid_more = {{test::kSaver, 3, 3}, {"11111111-2222-3333-4444-555555555555", 1, 0}};
  merge_restore(live, late);
  EXPECT_EQ(restore_text(live),
            "{\n"
            "  \"lid_more\": [\n"
            "    [\n      \"a1841308-3541-4fab-bc81-f71556f20b4a\",\n      1,\n      1\n    ],\n"
            "    [\n      \"11111111-2222-3333-4444-555555555555\",\n      1,\n      0\n    ]\n"
            "  ],\n"
            "  \"power_profile\": null,\n"
            "  \"power_overlay\": null,\n"
            "  \"lid_action\": [\n    2,\n    2\n  ],\n"
            "  \"lid_scheme\": \"381b4222-f694-41f0-9685-ff5bb260df2e\",\n"
            "  \"sleep_idle\": null,\n"
            "  \"boost_dc\": [\n    \"381b4222-f694-41f0-9685-ff5bb260df2e\",\n    3\n  ],\n"
            "  \"linux_tuned\": false\n"
            "}");
}

// Every setting the low-power measures change is written down first; on a full disk
// none of them is changed.
TEST_F(Unreadable, LowPowerOnAFullDiskChangesNothing) {
  set_setting(test::kBalanced, "processor_boost_mode", 2, 3);
  set_disk_check([](const std::filesystem::path&) { return std::optional<std::string>("There is not enough space on the disk."); });
  set_low_power(ctx, true, record);
  set_disk_check(nullptr);
  EXPECT_EQ(setting(test::kBalanced, "processor_boost_mode"), "[2,3]");
  EXPECT_EQ(sim.os().power.actual_overlay(), guid_of(os::kNoOverlay));
  EXPECT_TRUE(record.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / kRestoreFile));
  // With room, the overlay's earlier value is on disk before the overlay changes.
  set_low_power(ctx, true, record);
  EXPECT_EQ(read_restore_file(dir.path()).record.power_overlay, std::string(os::kNoOverlay));
  EXPECT_EQ(sim.os().power.actual_overlay(), guids::kBestEfficiencyOverlay);
}

// The throttler with an unreadable touched.json: it slows and pauses nothing (the note
// could not be written), keeps the file, and takes in what it names once it can be read.
TEST_F(Unreadable, TheThrottlerTouchesNothingWhileItsRecordIsUnreadable) {
  os::SimProcess slack;
  slack.pid = 4242;
  slack.parent = 4012;
  slack.name = "slack.exe";
  slack.start = 133000000000004242ULL;
  sim.add_process(slack);
  const std::map<std::string, AppRule> rules = {{"slack", AppRule::kPause}};
  const std::unordered_set<std::uint32_t> exempt;
  const auto suspended = [&] {
    std::string count = "none";
    sim.read([&](const OrderedJson& doc) {
      for (const auto& p : doc["processes"]) {
        if (p["pid"] == 4242) count = p.value("suspend_count", OrderedJson(0)).dump();
      }
    });
    return count;
  };
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.label);
    Damage used = d;
    if (d.bytes == std::string("[1, 2]")) used.bytes = "{}";
    damage(dir / kTouchedFile, used);
    std::vector<Touched> touched;
    Throttler throttler(sim.os().processes, dir.path(), touched);
    EXPECT_FALSE(throttler.put_back_leftovers());
    EXPECT_EQ(throttler.save_error(), "Lidwarden can't read it, so it keeps it as it is");
    const Snapshot snapshot = sim.os().processes.snapshot();
    throttler.apply(ThrottleInput{snapshot, exempt, Preset::kBalanced, rules});
    EXPECT_EQ(suspended(), "0");
    EXPECT_TRUE(touched.empty());
    EXPECT_EQ(found(dir / kTouchedFile), as_found(used));
  }
  // Readable again: what it names joins the list, and the put-back reaches it.
  std::vector<Touched> touched;
  Throttler throttler(sim.os().processes, dir.path(), touched);
  EXPECT_FALSE(throttler.put_back_leftovers());
  std::filesystem::remove_all(dir / kTouchedFile);
  const std::vector<Touched> left = {{4243, "zoom", 133000000000004243ULL, true, kUnknownPrevious, std::nullopt}};
  ASSERT_FALSE(os::write_file(dir / kTouchedFile, touched_text(left), false));
  EXPECT_FALSE(throttler.save());
  EXPECT_EQ(touched, left);
  EXPECT_EQ(read_file(dir / kTouchedFile), touched_text(left));
}

}  // namespace
}  // namespace lw
