// The records of what to put back (restore.json, touched.json) when they are there but
// cannot be read in full, or cannot be written: what can be read is put back, the rest is
// kept byte for byte (in place, or set aside when a new record must be written), and
// nothing is changed without its note on disk.
#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

#include "common/json_file.h"
#include "os/file_writes.h"
#include "power/restore.h"
#include "settings/kept_records.h"
#include "power/watchdog.h"
#include "support/temp_dir.h"
#include "power_fixture.h"
#include "throttle/throttler.h"

namespace lw {
namespace {

// A file that is there and cannot be used in full: a folder in its place, an empty file,
// or bytes that are not the record.
struct Damage {
  const char* label;
  std::optional<std::string> bytes;  // nothing: a folder
};
const Damage kDamages[] = {
    {"folder", std::nullopt}, {"empty", ""}, {"not json", "{\"lid_action\": [1,"}, {"wrong shape", "[1, 2]"}};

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
  // The one copy set aside so far, as found.
  std::string set_aside() {
    const auto copies = set_aside_records(dir.path());
    if (copies.size() != 1) return std::to_string(copies.size()) + " copies";
    return found(dir / copies[0]);
  }
  void clear_copies() {
    for (const auto& copy : set_aside_records(dir.path())) std::filesystem::remove_all(dir / copy);
  }
};

TEST_F(Unreadable, TheWatchdogKeepsAnUnreadableRecordForTheNextRun) {
  for (const char* name : {kRestoreFile, kTouchedFile}) {
    for (const Damage& d : kDamages) {
      SCOPED_TRACE(std::string(name) + ": " + d.label);
      damage(dir / name, d);
      EXPECT_EQ(run_watchdog(sim.os(), dir.path()), "partly restored");
      EXPECT_EQ(found(dir / name), as_found(d));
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

// A record damaged in one member or entry: what can be read goes back, the file stays as
// it is, and the watchdog says it is not all.
TEST_F(Unreadable, WhatCanBeReadIsPutBackAndTheRestIsKept) {
  set_setting(test::kBalanced, "processor_boost_mode", 2, 0);
  const std::string restore =
      std::string(R"({"lid_more": [["x", 1]], "lid_action": [1, 1], "lid_scheme": ")") + test::kBalanced +
      R"(", "boost_dc": ["x", "3"], "linux_tuned": false})";
  ASSERT_FALSE(os::write_file(dir / kRestoreFile, restore, false));
  os::SimProcess zoom;
  zoom.pid = 4243;
  zoom.parent = 4012;
  zoom.name = "zoom.exe";
  zoom.start = 133000000000004243ULL;
  sim.add_process(zoom);
  sim.change([](OrderedJson& doc) {
    for (auto& p : doc["processes"]) {
      if (p["pid"] == 4243) p["suspend_count"] = 1;
    }
  });
  const std::string touched = R"([{"pid": 4243, "exe": "zoom", "start": 133000000000004243, "paused": true},)"
                              R"( {"pid": "4244", "exe": "slack", "start": 133000000000004244, "paused": true},)"
                              R"( {"pid": 4245, "start": 133000000000004245, "paused": false}])";
  ASSERT_FALSE(os::write_file(dir / kTouchedFile, touched, false));

  EXPECT_EQ(run_watchdog(sim.os(), dir.path()), "partly restored");
  EXPECT_EQ(setting(test::kBalanced, "lid_close_action"), "[1,1]");
  std::string suspends = "missing";
  sim.read([&](const OrderedJson& doc) {
    for (const auto& p : doc["processes"]) {
      if (p["pid"] == 4243) suspends = p["suspend_count"].dump();
    }
  });
  EXPECT_EQ(suspends, "0");
  EXPECT_EQ(read_file(dir / kRestoreFile), restore);
  EXPECT_EQ(read_file(dir / kTouchedFile), touched);
  // And on the next run the same, without putting anything back twice.
  EXPECT_EQ(run_watchdog(sim.os(), dir.path()), "partly restored");
  EXPECT_EQ(read_file(dir / kTouchedFile), touched);
}

TEST_F(Unreadable, ANewRecordSetsTheUnreadableOneAsideByteForByte) {
  Restore some;
  some.boost_dc = BoostDc{test::kBalanced, 2};
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.label);
    damage(dir / kRestoreFile, d);
    // Nothing to write: the file stays as it is.
    EXPECT_FALSE(save_restore(dir.path(), Restore{}));
    EXPECT_EQ(found(dir / kRestoreFile), as_found(d));
    EXPECT_TRUE(read_restore_file(dir.path()).disk.unreadable);
    // The lid action changes, its note written first, the unreadable one set aside.
    set_setting(test::kBalanced, "lid_close_action", 1, 1);
    RecordDisk disk = read_restore_file(dir.path()).disk;
    PowerContext with_disk{sim.os().power, dir.path(), &disk};
    record = Restore{};
    EXPECT_EQ(start_keep_awake(with_disk, control, "x", record), std::nullopt);
    EXPECT_EQ(setting(test::kBalanced, "lid_close_action"), "[0,0]");
    EXPECT_EQ(set_aside(), as_found(d));
    EXPECT_EQ(read_restore_file(dir.path()).record, record);
    EXPECT_EQ(kept_records_warning(dir.path(), disk, RecordDisk{}),
              "Lidwarden couldn't read all of restore.json and kept it as " + set_aside_records(dir.path())[0] +
                  ": a power setting it names may not be put back yet");
    release_keep_awake(sim.os().power, control);
    clear_copies();
  }
  EXPECT_FALSE(read_restore_file(dir.path() / "elsewhere").disk.unreadable);  // missing is just empty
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

// The throttler with a touched.json it cannot read: it keeps the file, sets it aside the
// moment it has a process to write down, and touches the process then.
TEST_F(Unreadable, TheThrottlerSetsAnUnreadableRecordAsideBeforeItTouchesAnApp) {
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
    damage(dir / kTouchedFile, d);
    std::vector<Touched> touched;
    Throttler throttler(sim.os().processes, dir.path(), touched);
    EXPECT_FALSE(throttler.put_back_leftovers());
    EXPECT_TRUE(throttler.disk().unreadable);
    EXPECT_EQ(found(dir / kTouchedFile), as_found(d));
    const Snapshot snapshot = sim.os().processes.snapshot();
    throttler.apply(ThrottleInput{snapshot, exempt, Preset::kBalanced, rules});
    EXPECT_EQ(suspended(), "1");
    EXPECT_EQ(set_aside(), as_found(d));
    EXPECT_EQ(read_touched_file(dir.path()).list, touched);
    throttler.stop(sim.os().processes.snapshot());
    EXPECT_EQ(suspended(), "0");
    clear_copies();
  }
  // A file that changes is read again: what it names joins the list.
  std::vector<Touched> touched;
  Throttler throttler(sim.os().processes, dir.path(), touched);
  damage(dir / kTouchedFile, kDamages[2]);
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
