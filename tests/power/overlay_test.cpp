// The power mode while the lid is shut: Windows keeps one for the charger and one for the
// battery, and each one this program switched to best power efficiency goes back, also
// when the laptop was plugged in or out in between.
#include <gtest/gtest.h>

#include "power/watchdog.h"
#include "power_fixture.h"

namespace lw {
namespace {

constexpr const char* kBest = "961cc777-2547-4f9d-8174-7d86181b8a7a";
constexpr const char* kPerformance = "ded574b5-45a0-4f42-8737-46345c09c238";
constexpr const char* kBalancedMode = "00000000-0000-0000-0000-000000000000";

class PowerModes : public test::PowerTest {
 protected:
  // The person's modes: best performance on the charger, balanced on battery.
  void fresh(bool named, bool on_ac) {
    sim.change([&](OrderedJson& m) {
      m["power"]["overlay"] = {{"ac", kPerformance},
                               {"dc", kBalancedMode},
                               {"functions_present", true},
                               {"per_source_functions_present", named}};
    });
    plug(on_ac);
    record = Restore{};
    std::filesystem::remove(dir / kRestoreFile);
  }
  void plug(bool on_ac) { sim.change([&](OrderedJson& m) { m["battery"]["ac_line_status"] = on_ac ? 1 : 0; }); }
  // "charger/battery" modes as the machine holds them.
  std::string modes() {
    const OrderedJson o = sim.snapshot()["power"]["overlay"];
    const auto name = [](const OrderedJson& v) {
      return v == kBest ? "best efficiency" : v == kPerformance ? "performance" : v == kBalancedMode ? "balanced" : "?";
    };
    return std::string(name(o["ac"])) + "/" + name(o["dc"]);
  }
};

TEST_F(PowerModes, EachSourcesModeGoesBackAfterPluggingInOrOutWithTheLidShut) {
  struct Case {
    const char* name;
    bool named;  // Windows 11's calls that name the source
    bool shut_on_ac;
    const char* after_opening;  // on the other source
    const char* pending;        // the entry still owed then, in restore.json
  };
  const Case cases[] = {
      {"Windows 11, shut on battery, plugged in", true, false, "performance/balanced", nullptr},
      {"Windows 11, shut on the charger, unplugged", true, true, "performance/balanced", nullptr},
      {"Windows 10, shut on battery, plugged in", false, false, "performance/best efficiency", "power_overlay_dc"},
      {"Windows 10, shut on the charger, unplugged", false, true, "best efficiency/balanced", "power_overlay_ac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.named, c.shut_on_ac);
    set_low_power(ctx, true, record);  // the lid closes
    EXPECT_EQ(modes(), c.shut_on_ac ? "best efficiency/balanced" : "performance/best efficiency");
    plug(!c.shut_on_ac);
    set_low_power(ctx, false, record);  // the lid opens on the other source
    save_restore(dir.path(), record);
    EXPECT_EQ(modes(), c.after_opening);
    if (c.pending == nullptr) {
      EXPECT_TRUE(record.empty());
      EXPECT_FALSE(std::filesystem::exists(dir / kRestoreFile));
      continue;
    }
    // Only the source in force can be set: the other's mode waits, recorded, under the
    // member older builds read too.
    OrderedJson on_disk = OrderedJson::parse(restore_file().value_or("{}"));
    const std::string owed = c.shut_on_ac ? kPerformance : kBalancedMode;
    EXPECT_EQ(on_disk[c.pending], owed);
    EXPECT_EQ(on_disk["power_overlay"], owed);
    plug(c.shut_on_ac);
    set_low_power(ctx, false, record);  // the periodic retry, with that source in force again
    EXPECT_EQ(modes(), "performance/balanced");
    EXPECT_TRUE(record.empty());
  }
}

TEST_F(PowerModes, AModeThePersonChoseMeanwhileStays) {
  fresh(true, false);
  set_low_power(ctx, true, record);
  sim.change([](OrderedJson& m) { m["power"]["overlay"]["dc"] = kPerformance; });
  plug(true);
  set_low_power(ctx, false, record);
  EXPECT_EQ(modes(), "performance/performance");
  EXPECT_TRUE(record.empty());
}

// restore.json as an older build wrote it (one mode, of the source in force then), and as
// this one writes it with a mode still owed: the watchdog puts back both.
TEST_F(PowerModes, TheWatchdogPutsBackOlderAndNewerRecords) {
  struct Case {
    const char* name;
    const char* record;
    bool on_ac;
    const char* modes;
    const char* printed;
  };
  const Case cases[] = {
      {"an older build's record", R"({"power_overlay": "00000000-0000-0000-0000-000000000000"})", false,
       "performance/balanced", "restored"},
      {"a newer record, its source in force",
       R"({"power_overlay": "00000000-0000-0000-0000-000000000000",
           "power_overlay_dc": "00000000-0000-0000-0000-000000000000"})",
       false, "performance/balanced", "restored"},
      {"a newer record, the other source in force",
       R"({"power_overlay": "00000000-0000-0000-0000-000000000000",
           "power_overlay_dc": "00000000-0000-0000-0000-000000000000"})",
       true, "performance/best efficiency", "partly restored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(false, c.on_ac);
    sim.change([](OrderedJson& m) { m["power"]["overlay"]["dc"] = kBest; });
    ASSERT_FALSE(write_atomic(dir / kRestoreFile, c.record));
    EXPECT_EQ(run_watchdog(sim.os(), dir.path()), c.printed);
    EXPECT_EQ(modes(), c.modes);
    EXPECT_EQ(std::filesystem::exists(dir / kRestoreFile), std::string(c.printed) == "partly restored");
  }
}

}  // namespace
}  // namespace lw
