// The simulated laptop's battery and processors: the figures the power queries report,
// the flag derived from them, failures, and documents with nonsense in them.
#include "os/power_text.h"
#include "os/sim/sim_fixture.h"

namespace lw {
namespace {

using test::power_text;

// The default laptop with the battery section's members replaced by `members`.
OrderedJson with_battery(const char* members) {
  OrderedJson doc = os::default_machine();
  // Read as the machine file is, so 1e400 is the largest number rather than an error.
  const OrderedJson battery = parse_json(members).value();
  // Members are replaced one at a time, so whatever `members` leaves out keeps its default:
  // {"percent": 67} still has 52000 mWh of full capacity.
  for (const auto& [key, value] : battery.items()) doc["battery"][key] = value;
  return doc;
}

TEST(SimBattery, TheDefaultLaptopReportsItsDocument) {
  os::SimMachine machine;
  os::Power& power = machine.os().power;
  EXPECT_EQ(power_text(power.power_status()), "ac 0, flag 1, 80%");
  // 41600 of 52000 mWh is the 80% that the status reports; the negative rate is a battery being
  // drained.
  EXPECT_EQ(power_text(power.battery_state()), "not charging, 41600/52000 mWh, -6500 mW");
  EXPECT_EQ(power_text(power.processor_frequencies()), "[2400/2400 2400/2400 2400/2400 2400/2400]");
}

TEST(SimBattery, NullFlagIsDerivedFromPresenceChargingAndPercent) {
  // The derived flag is a sum: 1 above 66%, 2 below 33%, 4 more below 5%, and 8 while charging. So
  // 4% gives 2 + 4 = 6, 0% on charge gives 2 + 4 + 8 = 14, and 90% on charge gives 1 + 8 = 9. The
  // pairs 67/66, 33/32 and 5/4 pin each threshold from both sides. No battery gives 128 alone,
  // whatever the charge says. A raw number is clamped to 0..255, and a string counts as null, so
  // the flag is derived again.
  const struct { const char* battery; int flag; } cases[] = {
      {R"({"percent": 67})", 1},
      {R"({"percent": 66})", 0},
      {R"({"percent": 33})", 0},
      {R"({"percent": 32})", 2},
      {R"({"percent": 5})", 2},
      {R"({"percent": 4})", 6},
      {R"({"percent": 0, "charging": true})", 14},
      {R"({"percent": 90, "charging": true})", 9},
      {R"({"percent": 255})", 0},  // unknown: no level
      {R"({"present": false})", 128},
      {R"({"present": false, "charging": true, "percent": 3})", 128},
      // A number is the raw flag, whatever the rest says.
      {R"({"battery_flag": 255})", 255},
      {R"({"battery_flag": 0, "present": false})", 0},
      {R"({"battery_flag": 300})", 255},
      {R"({"battery_flag": -4})", 0},
      {R"({"battery_flag": "high", "percent": 10})", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.battery);
    os::SimMachine machine{with_battery(c.battery)};
    const auto status = machine.os().power.power_status();
    // Stops here on a failed query, because the next line dereferences the result.
    ASSERT_TRUE(status);
    EXPECT_EQ(status->battery_flag, c.flag);
  }
}

TEST(SimBattery, WithoutABatteryTheStateHasNone) {
  os::SimMachine machine{with_battery(R"({"present": false, "ac_line_status": 1, "percent": 255})")};
  EXPECT_EQ(power_text(machine.os().power.power_status()), "ac 1, flag 128, 255%");
  // The document still holds the default 41600 mWh and -6500 mW. The query has to blank them when
  // no battery is present, or power_text would add "(with figures)".
  EXPECT_EQ(power_text(machine.os().power.battery_state()), "no battery");
}

TEST(SimBattery, EachQueryFailsOnItsOwnSwitch) {
  {
    os::SimMachine machine{with_battery(R"({"status_fails": true})")};
    EXPECT_EQ(machine.os().power.power_status(), std::nullopt);
    EXPECT_TRUE(machine.os().power.battery_state());
  }
  {
    os::SimMachine machine{with_battery(R"({"state_fails": true})")};
    EXPECT_TRUE(machine.os().power.power_status());
    EXPECT_EQ(machine.os().power.battery_state(), std::nullopt);
  }
  // The processors have their own switch in their own section, so the battery status must still
  // answer.
  OrderedJson doc = os::default_machine();
  doc["processors"]["query_fails"] = true;
  os::SimMachine machine{doc};
  EXPECT_EQ(machine.os().power.processor_frequencies(), std::nullopt);
  EXPECT_TRUE(machine.os().power.power_status());
}

TEST(SimBattery, WrongTypesFallBackAndNumbersAreClampedIntoTheirFields) {
  // Numbers stop at the ends of their fields: percent and AC status at 0 and 255, capacities at 0
  // and 4294967295, the rate at -2147483648 and 2147483647. Percent 300 therefore becomes 255,
  // which means unknown and gives flag 0, while 12.9 is cut to 12 and gives 2 + 8 = 10 on charge.
  // In the last case every member has the wrong type, even `present` as 1, and each one falls back
  // to its default.
  const struct { const char* battery; const char* status; const char* state; } cases[] = {
      {R"({"percent": 300, "ac_line_status": -1, "full_mwh": -5, "remaining_mwh": 1e20, "rate_mw": 3e9})",
       "ac 0, flag 0, 255%", "not charging, 4294967295/0 mWh, 2147483647 mW"},
      {R"({"percent": 12.9, "ac_line_status": 1e400, "rate_mw": -1e12, "charging": true})",
       "ac 255, flag 10, 12%", "charging, 41600/52000 mWh, -2147483648 mW"},
      {R"({"present": 1, "percent": "full", "charging": "yes", "rate_mw": null, "full_mwh": [], "ac_line_status": {}})",
       "ac 0, flag 1, 80%", "not charging, 41600/52000 mWh, -6500 mW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.battery);
    os::SimMachine machine{with_battery(c.battery)};
    EXPECT_EQ(power_text(machine.os().power.power_status()), c.status);
    EXPECT_EQ(power_text(machine.os().power.battery_state()), c.state);
  }
  // A battery section of another type reads as the default battery.
  OrderedJson doc = os::default_machine();
  doc["battery"] = "drained";
  os::SimMachine machine{doc};
  EXPECT_EQ(power_text(machine.os().power.power_status()), "ac 0, flag 1, 80%");
  EXPECT_EQ(power_text(machine.os().power.battery_state()), "not charging, 41600/52000 mWh, -6500 mW");
}

TEST(SimBattery, ProcessorListSkipsBadEntriesAndClampsFigures) {
  // In the first list the 7 is skipped, so four entries give three processors. Within an entry, a
  // missing or non-numeric figure reads as 2400 and a number is clamped, so -3 becomes 0. A list
  // that is absent or no array means the default four processors, but an array without one usable
  // entry makes the query fail.
  const struct { const char* processors; const char* frequencies; } cases[] = {
      {R"({"list": [{"max_mhz": 3000, "limit_mhz": 1500}, 7, {"max_mhz": "fast", "limit_mhz": -3}, {"max_mhz": 1e12}]})",
       "[3000/1500 2400/0 4294967295/2400]"},
      {R"({"list": "eight"})", "[2400/2400 2400/2400 2400/2400 2400/2400]"},
      {R"({})", "[2400/2400 2400/2400 2400/2400 2400/2400]"},
      {R"({"list": []})", "failed"},
      {R"({"list": [null, "x"]})", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processors);
    OrderedJson doc = os::default_machine();
    // This replaces the whole section, so {} really has no list, unlike with_battery, which merges
    // into the defaults.
    doc["processors"] = OrderedJson::parse(c.processors);
    os::SimMachine machine{doc};
    EXPECT_EQ(power_text(machine.os().power.processor_frequencies()), c.frequencies);
  }
}

// These tests need a machine backed by a file, because they compare what the helpers write with
// what the queries read.
class SimBatteryHelpers : public test::SimFileTest {};

TEST_F(SimBatteryHelpers, SetBatteryWritesTheDocumentAndTheQueriesFollow) {
  write_default_with([](OrderedJson& m) { m["battery"]["present"] = false; });
  os::SimMachine machine{path};
  // The helper brings back the battery that the file had marked absent and works out the remaining
  // charge from the percent: 20% of 52000 is 10400 mWh. The flag stays null, so the status derives
  // 2 from the 20%.
  machine.set_battery(20, -9000, false, false);
  EXPECT_EQ(on_disk()["battery"], OrderedJson::parse(R"({
      "present": true, "percent": 20, "ac_line_status": 0, "charging": false, "rate_mw": -9000,
      "full_mwh": 52000, "remaining_mwh": 10400, "battery_flag": null, "status_fails": false,
      "state_fails": false})"));
  EXPECT_EQ(power_text(machine.os().power.power_status()), "ac 0, flag 2, 20%");
  EXPECT_EQ(power_text(machine.os().power.battery_state()), "not charging, 10400/52000 mWh, -9000 mW");

  // An unknown percent leaves the remaining capacity as it was.
  machine.set_battery(255, 4000, true, true);
  // An unknown percent adds no level to the flag, which leaves only the 8 for charging.
  EXPECT_EQ(power_text(machine.os().power.power_status()), "ac 1, flag 8, 255%");
  EXPECT_EQ(power_text(machine.os().power.battery_state()), "charging, 10400/52000 mWh, 4000 mW");

  // An outside edit of the file is what the next query sees.
  edit_file([](OrderedJson& m) { m["battery"]["percent"] = 3; });
  // Charging and AC status are still those of the last set_battery call, so 3% gives 2 + 4 + 8 =
  // 14.
  EXPECT_EQ(power_text(machine.os().power.power_status()), "ac 1, flag 14, 3%");
}

TEST_F(SimBatteryHelpers, SetBatteryAndProcessorLimitRepairWhatTheyNeed) {
  write_text(R"({"battery": [], "processors": {"list": "x"}})");
  os::SimMachine machine{path};
  // An array cannot hold the battery's members, so it is replaced by an object with just those the
  // helper sets. The file then has no full capacity, and the default 52000 stands in for it: 50%
  // is 26000 mWh.
  machine.set_battery(50, -4000, false, false);
  machine.set_processor_limit(1200);
  EXPECT_EQ(on_disk()["battery"], OrderedJson::parse(R"({
      "present": true, "percent": 50, "ac_line_status": 0, "charging": false, "rate_mw": -4000,
      "remaining_mwh": 26000})"));
  EXPECT_EQ(power_text(machine.os().power.battery_state()), "not charging, 26000/52000 mWh, -4000 mW");
  EXPECT_EQ(power_text(machine.os().power.processor_frequencies()), "[2400/1200 2400/1200 2400/1200 2400/1200]");

  edit_file([](OrderedJson& m) {
    m["processors"]["list"] = OrderedJson::parse(R"([{"max_mhz": 3200, "limit_mhz": 3200}, 5])");
  });
  machine.set_processor_limit(800);
  // The limit changes only in entries that are objects; the maximum and the stray 5 stay as they
  // were.
  EXPECT_EQ(on_disk()["processors"]["list"], OrderedJson::parse(R"([{"max_mhz": 3200, "limit_mhz": 800}, 5])"));
}

}  // namespace
}  // namespace lw
