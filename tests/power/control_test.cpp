/*
 * Drives keep-awake, the lid guard check, the low-power measures and the put-back against a
 * simulated machine, then compares plan settings, held requests, the record and restore.json. The
 * fixture's ctx, control and record pass through the calls in turn: start_keep_awake and
 * set_low_power note the old values in the record before the plan ends up changed, lid_guard_check
 * extends it when the active plan changes, and restore_power empties it again. session_end_restore
 * takes the same path from the saved file, without the record in memory. Plan values read as [ac,
 * dc].
 */
#include "power/control.h"

#include "power_fixture.h"

namespace lw {
namespace {

using test::kBalanced;
using test::kSaver;

class KeepAwake : public test::PowerTest {};

// The lid starts at [1,1], goes to [0,0] while the request is held, and returns to [1,1]. The
// record has to hold the values from before the change, because after it the plan itself no longer
// shows them.
TEST_F(KeepAwake, RecordsTheLidActionBeforeSettingDoNothing) {
  EXPECT_EQ(start_keep_awake(ctx, control, "Claude Code is working", record), std::nullopt);
  const OrderedJson held = held_requests();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["reason"], "Lidwarden: Claude Code is working");
  EXPECT_EQ(held[0]["kinds"].dump(), R"(["system_required","execution_required"])");
  EXPECT_EQ(setting(kBalanced, "lid_close_action"), "[0,0]");
  EXPECT_FALSE(control.lid_was_do_nothing);
  // Compared as whole text, so key order, indentation and the nulls for unused entries count too.
  // lid_action holds the earlier 1 and 1, and lid_scheme names the plan they belong to.
  EXPECT_EQ(restore_file(),
            "{\n  \"lid_more\": [],\n  \"power_profile\": null,\n  \"power_overlay\": null,\n"
            "  \"lid_action\": [\n    1,\n    1\n  ],\n  \"lid_scheme\": \"381b4222-f694-41f0-9685-ff5bb260df2e\",\n"
            "  \"sleep_idle\": null,\n  \"boost_dc\": null,\n  \"linux_tuned\": false\n}");

  // A second call while held only repeats the checks.
  EXPECT_EQ(start_keep_awake(ctx, control, "again", record), std::nullopt);
  // The count stays at 1, so the second call adds no request that would need a release of its own.
  EXPECT_EQ(held_requests().size(), 1u);

  EXPECT_EQ(restore_power(ctx, control, record), std::nullopt);
  EXPECT_TRUE(held_requests().empty());
  EXPECT_EQ(setting(kBalanced, "lid_close_action"), "[1,1]");
  EXPECT_TRUE(record.empty());
  // Saving an empty record leaves no file behind, so a later start finds nothing to put back.
  save_restore(dir.path(), record);
  EXPECT_FALSE(restore_file().has_value());
}

// With the lid already at [0,0] there is no earlier value to return to. control.lid_was_do_nothing
// carries that fact, and neither the record nor the disk gets a lid entry.
TEST_F(KeepAwake, APlanAlreadyAtDoNothingRecordsNothing) {
  set_setting(kBalanced, "lid_close_action", 0, 0);
  EXPECT_EQ(start_keep_awake(ctx, control, "x", record), std::nullopt);
  EXPECT_TRUE(control.lid_was_do_nothing);
  EXPECT_FALSE(record.lid_action.has_value());
  EXPECT_FALSE(restore_file().has_value());
}

TEST_F(KeepAwake, FallsBackToTheExecutionStateAndReportsARefusal) {
  // Only the ordinary power request is refused here, so the call still succeeds by way of the
  // execution state, and control notes which of the two it holds.
  sim.change([](OrderedJson& doc) { doc["power_requests"]["refused"] = true; });
  EXPECT_EQ(start_keep_awake(ctx, control, "x", record), std::nullopt);
  EXPECT_TRUE(control.execution_state_set);
  release_keep_awake(sim.os().power, control);
  EXPECT_FALSE(control.held());

  // The refusal set above is still in force, so now both ways of staying awake are closed and the
  // call has to return its message.
  sim.change([](OrderedJson& doc) { doc["power_requests"]["execution_state_refused"] = true; });
  // A new control and an empty record keep the result of the first half out of this one.
  PowerControl fresh = power_setup(sim.os().power);
  Restore empty;
  EXPECT_EQ(start_keep_awake(ctx, fresh, "x", empty), "Windows refused Lidwarden's request to stay awake");
  EXPECT_FALSE(fresh.held());
}

TEST_F(KeepAwake, AnUnsavableRecordBlocksTheChangeAndReleasesTheRequest) {
  // restore.json cannot be written where a file stands in for the folder.
  ASSERT_FALSE(write_atomic(dir / "blocked", "x"));
  // The context's folder is really a file, so saving restore.json under it fails while the plan
  // itself could still be written.
  PowerContext blocked{sim.os().power, dir / "blocked"};
  EXPECT_EQ(start_keep_awake(blocked, control, "x", record),
            "Lidwarden couldn't save its recovery record (is the disk full?), so it won't change what closing the "
            "lid does");
  EXPECT_EQ(setting(kBalanced, "lid_close_action"), "[1,1]");
  // The lid entry must not linger in memory after the failed save, or a later put-back would act
  // on a change that was never made.
  EXPECT_TRUE(record.empty());
  EXPECT_FALSE(control.held());
  EXPECT_TRUE(held_requests().empty());
}

// When the plan refuses the write, the earlier steps are undone as well: the record is empty,
// restore.json is absent and no request is held. A leftover file would announce a change that did
// not happen.
TEST_F(KeepAwake, APolicyRefusingTheWriteLeavesEverythingAsItWas) {
  set_plan_flag(kBalanced, "writes_refused", true);
  EXPECT_EQ(start_keep_awake(ctx, control, "x", record),
            "Windows didn't let Lidwarden change what closing the lid does (a work or school policy may block it)");
  EXPECT_EQ(setting(kBalanced, "lid_close_action"), "[1,1]");
  EXPECT_TRUE(record.empty());
  EXPECT_FALSE(restore_file().has_value());
  EXPECT_FALSE(control.held());
}

TEST_F(KeepAwake, ReadFailuresAreReported) {
  sim.change([](OrderedJson& doc) { doc["power"]["active_plan"] = nullptr; });
  EXPECT_EQ(start_keep_awake(ctx, control, "x", record), "Couldn't read the active power plan");
  EXPECT_FALSE(control.held());
  // The plan is made active again so that the next failure comes from the lid value and not from
  // the missing plan.
  activate(kBalanced);
  // Only the DC half becomes text while AC stays a number. One unreadable half is enough to fail
  // the whole read, since a record needs both.
  sim.change([](OrderedJson& doc) { doc["power"]["plans"][0]["settings"]["lid_close_action"]["dc"] = "one"; });
  EXPECT_EQ(start_keep_awake(ctx, control, "x", record), "Couldn't read what closing the lid does");
  EXPECT_FALSE(control.held());
}

TEST_F(KeepAwake, ModernStandbyIdleTimeoutsAreRecordedAndStopped) {
  sim.change([](OrderedJson& doc) { doc["capabilities"]["modern_standby"] = true; });
  // The fixture built control before the capability was switched on, so power_setup has to run
  // again for the machine to be treated as modern standby.
  control = power_setup(sim.os().power);
  EXPECT_EQ(start_keep_awake(ctx, control, "x", record), std::nullopt);
  EXPECT_EQ(held_requests()[0]["kinds"].dump(), R"(["system_required","execution_required","display_required"])");
  ASSERT_TRUE(record.sleep_idle.has_value());
  EXPECT_EQ(record.sleep_idle->plan, kBalanced);
  // The order is standby AC, standby DC, unattended AC, unattended DC: [1800,900] and [120,120]
  // become one list of four.
  EXPECT_EQ(record.sleep_idle->values, (std::array<std::uint32_t, 4>{1800, 900, 120, 120}));
  EXPECT_EQ(setting(kBalanced, "standby_idle_seconds"), "[0,0]");
  EXPECT_EQ(setting(kBalanced, "unattended_sleep_seconds"), "[0,0]");
  EXPECT_EQ(restore_power(ctx, control, record), std::nullopt);
  EXPECT_EQ(setting(kBalanced, "standby_idle_seconds"), "[1800,900]");
  EXPECT_EQ(setting(kBalanced, "unattended_sleep_seconds"), "[120,120]");

  // All four already 0: nothing to record.
  for (const char* name : {"standby_idle_seconds", "unattended_sleep_seconds"}) set_setting(kBalanced, name, 0, 0);
  // A fresh record and control are needed here, so that an absent sleep_idle can only mean that
  // this call recorded nothing.
  Restore fresh;
  PowerControl again = power_setup(sim.os().power);
  EXPECT_EQ(start_keep_awake(ctx, again, "x", fresh), std::nullopt);
  EXPECT_FALSE(fresh.sleep_idle.has_value());
}

TEST_F(KeepAwake, APlanSwitchIsCaughtByTheGuardCheck) {
  ASSERT_EQ(start_keep_awake(ctx, control, "x", record), std::nullopt);
  EXPECT_EQ(lid_guard_check(ctx, control, record), std::nullopt);
  // Switching plans makes the other plan's [1,1] the one in force, so the request alone would no
  // longer keep the lid from acting.
  activate(kSaver);
  EXPECT_EQ(lid_guard_check(ctx, control, record), std::nullopt);
  // The first plan stays in lid_action, and each further plan goes into lid_more with its own
  // earlier values, here 1 and 1. The switch is handled without a message.
  EXPECT_EQ(record.lid_more, (std::vector<LidMore>{{kSaver, 1, 1}}));
  EXPECT_EQ(setting(kSaver, "lid_close_action"), "[0,0]");
  // The guard check saved the longer record itself: the file on disk parses to the same record as
  // the one in memory.
  EXPECT_EQ(read_restore(*restore_file()), record);
  // Everything comes back, both plans.
  EXPECT_EQ(restore_power(ctx, control, record), std::nullopt);
  EXPECT_EQ(setting(kSaver, "lid_close_action"), "[1,1]");
  EXPECT_EQ(setting(kBalanced, "lid_close_action"), "[1,1]");
}

TEST_F(KeepAwake, TheGuardCheckSetsAChangedLidActionBackAndWarns) {
  ASSERT_EQ(start_keep_awake(ctx, control, "x", record), std::nullopt);
  // Only DC moves away from 0. The check still notices, and sets the pair back to [0,0] with a
  // warning. During keep-awake a foreign value is overruled, whereas restore_power leaves it
  // alone.
  set_setting(kBalanced, "lid_close_action", 0, 1);
  EXPECT_EQ(lid_guard_check(ctx, control, record),
            "Something changed what closing the lid does while Lidwarden was keeping it awake; Lidwarden set it back "
            "to \"Do nothing\" for now");
  EXPECT_EQ(setting(kBalanced, "lid_close_action"), "[0,0]");
  // Releasing the request while the record still holds the lid entry imitates a lost request,
  // which the check reports with a message of its own.
  release_keep_awake(sim.os().power, control);
  EXPECT_EQ(lid_guard_check(ctx, control, record), "Lidwarden lost its keep-awake request");
}

TEST_F(KeepAwake, LowPowerTurnsBoostAndOverlayAndPutsThemBack) {
  set_setting(kBalanced, "processor_boost_mode", 2, 3);
  set_low_power(ctx, true, record);
  // Low power touches only the DC half: [2,3] becomes [2,0]. The 3 goes into boost_dc together
  // with its plan, and the AC value of 2 is neither changed nor recorded.
  EXPECT_EQ(setting(kBalanced, "processor_boost_mode"), "[2,0]");
  EXPECT_EQ(record.boost_dc, (BoostDc{kBalanced, 3}));
  EXPECT_EQ(record.power_overlay, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(sim.os().power.actual_overlay(), guids::kBestEfficiencyOverlay);
  set_low_power(ctx, false, record);
  EXPECT_EQ(setting(kBalanced, "processor_boost_mode"), "[2,3]");
  EXPECT_EQ(sim.os().power.actual_overlay(), guid_of("00000000-0000-0000-0000-000000000000"));
  EXPECT_TRUE(record.empty());

  // Without the overlay functions only the boost changes.
  sim.change([](OrderedJson& doc) { doc["power"]["overlay"]["functions_present"] = false; });
  set_low_power(ctx, true, record);
  EXPECT_FALSE(record.power_overlay.has_value());
  EXPECT_TRUE(record.boost_dc.has_value());
  // Somebody set a boost mode meanwhile: theirs stands.
  set_setting(kBalanced, "processor_boost_mode", 2, 1);
  // DC is 1 here, no longer the 0 that low power wrote, so the recorded value is dropped without
  // being written. The entry still leaves the record, so no later attempt brings it back.
  set_low_power(ctx, false, record);
  EXPECT_EQ(setting(kBalanced, "processor_boost_mode"), "[2,1]");
  EXPECT_TRUE(record.empty());
}

class PutBack : public test::PowerTest {};

// Neither half of [2,2] is the 0 that keep-awake wrote, so nothing is written back. The record is
// emptied all the same, which counts the matter as settled.
TEST_F(PutBack, TheUsersOwnChangeIsNotOverwritten) {
  ASSERT_EQ(start_keep_awake(ctx, control, "x", record), std::nullopt);
  set_setting(kBalanced, "lid_close_action", 2, 2);  // the user chose Hibernate meanwhile
  EXPECT_EQ(restore_power(ctx, control, record), std::nullopt);
  EXPECT_EQ(setting(kBalanced, "lid_close_action"), "[2,2]");
  EXPECT_TRUE(record.empty());
}

// A crash between the AC and the DC write leaves half a change; the person may have set
// one side meanwhile. Each value still at ours ("Do nothing", never) goes back, each other
// value stays: the put-back at quit, at session end and by the watchdog alike.
TEST_F(PutBack, EachValueStillOursGoesBackOnItsOwn) {
  struct Case {
    const char* what;
    std::uint32_t ac, dc;  // the plan's values when the put-back runs
    const char* lid;       // after the put-back, recorded [1,2]
  };
  // A recorded half is written only where the plan still holds 0. With [1,2] recorded, a plan at
  // [3,0] keeps its AC 3 and gets DC 2, ending at [3,2].
  const Case cases[] = {{"both ours", 0, 0, "[1,2]"},
                        {"killed after the AC write", 0, 2, "[1,2]"},
                        {"the person set AC", 3, 0, "[3,2]"},
                        {"the person set both", 3, 3, "[3,3]"}};
  for (const auto& c : cases) {
    for (const bool session_end : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (session_end ? ", session end" : ""));
      // Rebuilt for each run because the session-end branch works from the file and does not empty
      // the record in memory.
      record = Restore{};
      record.lid_action = {{1, 2}};
      record.lid_scheme = kBalanced;
      record.sleep_idle = SleepIdle{kBalanced, {1800, 900, 120, 60}};
      set_setting(kBalanced, "lid_close_action", c.ac, c.dc);
      // The standby timeouts follow the same pattern as the lid: a half that is still ours is 0, a
      // changed one is 600 or 300. For the plan at [3,0] that gives [600,0], which ends as
      // [600,900].
      set_setting(kBalanced, "standby_idle_seconds", c.ac == 0 ? 0 : 600, c.dc == 0 ? 0 : 300);
      // Both halves are ours in every case, so this pair always returns to [120,60], even where
      // the standby pair keeps a foreign value.
      set_setting(kBalanced, "unattended_sleep_seconds", 0, 0);
      if (session_end) {
        // save_restore returns an error text when it fails, so a false result means that the
        // record is on disk.
        ASSERT_FALSE(save_restore(dir.path(), record));
        session_end_restore(sim.os().power, dir.path());
      } else {
        EXPECT_EQ(restore_power(ctx, control, record), std::nullopt);
        EXPECT_TRUE(record.empty());
      }
      EXPECT_EQ(setting(kBalanced, "lid_close_action"), c.lid);
      EXPECT_EQ(setting(kBalanced, "standby_idle_seconds"),
                std::string("[") + (c.ac == 0 ? "1800" : "600") + "," + (c.dc == 0 ? "900" : "300") + "]");
      EXPECT_EQ(setting(kBalanced, "unattended_sleep_seconds"), "[120,60]");
    }
  }
}

TEST_F(PutBack, ADeletedPlanGivesTheMessageEachAttemptAndMissingSchemeUsesTheActivePlan) {
  record.lid_action = {{1, 1}};
  record.lid_scheme = "11111111-2222-3333-4444-555555555555";
  // Run twice to show that a failed put-back keeps its entry, and that the next attempt tries
  // again and reports again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(restore_power(ctx, control, record), "Couldn't put back what closing the lid does");
    EXPECT_TRUE(record.lid_action.has_value());
  }
  // Without a plan name the values go to the active plan, which is the balanced one here.
  record.lid_scheme.reset();
  set_setting(kBalanced, "lid_close_action", 0, 0);
  EXPECT_EQ(restore_power(ctx, control, record), std::nullopt);
  EXPECT_EQ(setting(kBalanced, "lid_close_action"), "[1,1]");
}

// Entries in lid_more come before lid_action. While one of them fails, the first plan is not
// written either, and both wait in the record until an attempt succeeds.
TEST_F(PutBack, AStuckOtherPlanHoldsBackThePrimaryPlan) {
  ASSERT_EQ(start_keep_awake(ctx, control, "x", record), std::nullopt);
  activate(kSaver);
  lid_guard_check(ctx, control, record);
  set_plan_flag(kSaver, "writes_refused", true);
  EXPECT_EQ(restore_power(ctx, control, record), "Couldn't put back what closing the lid does in every power plan");
  EXPECT_EQ(setting(kBalanced, "lid_close_action"), "[0,0]");  // waits for the next attempt
  set_plan_flag(kSaver, "writes_refused", false);
  EXPECT_EQ(restore_power(ctx, control, record), std::nullopt);
  EXPECT_EQ(setting(kBalanced, "lid_close_action"), "[1,1]");
  EXPECT_EQ(setting(kSaver, "lid_close_action"), "[1,1]");
}

// The record holds no lid entry, so the message can only come from the timeouts. The entry is kept
// for another attempt.
TEST_F(PutBack, IdleTimeoutsThatCannotBeWrittenAreReportedLast) {
  record.sleep_idle = SleepIdle{kBalanced, {60, 60, 60, 60}};
  for (const char* name : {"standby_idle_seconds", "unattended_sleep_seconds"}) set_setting(kBalanced, name, 0, 0);
  set_plan_flag(kBalanced, "writes_refused", true);
  EXPECT_EQ(restore_power(ctx, control, record), "Couldn't put back when Windows goes to sleep");
  EXPECT_TRUE(record.sleep_idle.has_value());
}

TEST_F(PutBack, SessionEndWorksFromTheFileAlone) {
  ASSERT_EQ(start_keep_awake(ctx, control, "x", record), std::nullopt);
  set_low_power(ctx, true, record);
  // Saved explicitly because session_end_restore is given only the power interface and the folder.
  save_restore(dir.path(), record);
  session_end_restore(sim.os().power, dir.path());
  EXPECT_EQ(setting(kBalanced, "lid_close_action"), "[1,1]");
  EXPECT_EQ(setting(kBalanced, "processor_boost_mode"), "[2,2]");
  // The overlay stays for the engine; the file is written even with what is left.
  const Restore left = read_restore(restore_file().value_or(""));
  EXPECT_FALSE(left.lid_action.has_value());
  EXPECT_TRUE(left.power_overlay.has_value());
  // Nothing readable: nothing done.
  ASSERT_FALSE(write_atomic(dir / "restore.json", "{"));
  session_end_restore(sim.os().power, dir.path());
  EXPECT_EQ(restore_file(), "{");
}

}  // namespace
}  // namespace lw
