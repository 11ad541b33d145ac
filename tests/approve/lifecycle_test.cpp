/*
 * Follows approving from the confirmation through turn_on to the put-back, with time passed in as
 * plain numbers so that no test waits. OnRig starts from known settings with approving already on,
 * and check_end is then called with a time and whether work is running. Failures come from a hook
 * that runs before a file is written: it can refuse the write, or edit a file to imitate another
 * program. The outcome is judged by the returned message or toast, by is_on, and by the exact
 * bytes of both settings files.
 */
#include <gtest/gtest.h>

#include "approve/approve.h"
#include "approve/journal.h"
#include "tests/approve/approve_rig.h"

namespace lw::approve {
namespace {

// Already in the layout the code writes JSON in: two-space indent and no final newline. That is
// why a put-back can be compared byte for byte; differently laid out text can come back in this
// form, as the last case of FailuresLeaveBothFilesAsTheyWere shows.
const std::string kClaude = "{\n  \"permissions\": {\n    \"defaultMode\": \"plan\"\n  }\n}";
const std::string kCodex = "model = \"o3\"\nsandbox_mode = \"workspace-write\"\n";
const std::string kStillOn = "Couldn't put your Claude Code and Codex settings back yet; Lidwarden keeps trying.";

// Both settings files must be in place before turn_on, since that is when the earlier values are
// noted. Approving starts at second 1000, the base for the deadlines in the tests. The constructor
// uses EXPECT because ASSERT returns from its function, which a constructor doesn't allow.
struct OnRig : test::Rig {
  explicit OnRig(ApproveEnd end) {
    test::put_bytes(paths.claude_settings, kClaude);
    test::put_bytes(paths.codex_config, kCodex);
    EXPECT_EQ(approve.turn_on(end, 1000).substr(0, 4), "On. ");
  }
  void expect_put_back() const {
    EXPECT_FALSE(approve.is_on());
    EXPECT_EQ(claude(), kClaude);
    EXPECT_EQ(codex(), kCodex);
  }
  void expect_still_on() const {
    EXPECT_TRUE(approve.is_on());
    EXPECT_NE(claude(), kClaude);
    EXPECT_NE(codex(), kCodex);
  }
};

Toast ended(const std::string& reason) {
  return {"Approve everything is off", reason + ", so Claude Code and Codex ask before acting again."};
}

TEST(ApproveCheckEnd, WorkEndsOnlyAfterWorkWasSeenAndFinished) {
  OnRig rig(ApproveEnd::work);
  EXPECT_EQ(rig.approve.status_line(), "Turns off when the next work finishes");
  // No work has been seen yet, so being idle must not count as finished. Only the true at 3000
  // followed by the false at 4000 ends it.
  EXPECT_EQ(rig.approve.check_end(2000, false), std::nullopt);
  EXPECT_EQ(rig.approve.check_end(3000, true), std::nullopt);
  EXPECT_EQ(rig.approve.status_line(), "Turns off when the work finishes");
  rig.expect_still_on();
  EXPECT_EQ(rig.approve.check_end(4000, false), ended("The work finished"));
  rig.expect_put_back();
}

TEST(ApproveCheckEnd, DeadlinesForTimeAndForWorkThatNeverCame) {
  const struct {
    ApproveEnd end;
    std::int64_t deadline;
    const char* reason;
  } cases[] = {{ApproveEnd::time, 1000 + 8 * 3600, "Its time was up"},
               {ApproveEnd::work, 1000 + 24 * 3600, "No work started for a day"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    OnRig rig(c.end);
    EXPECT_EQ(rig.approve.check_end(c.deadline - 1, false), std::nullopt);
    rig.expect_still_on();
    EXPECT_EQ(rig.approve.check_end(c.deadline, false), ended(c.reason));
    rig.expect_put_back();
  }
}

TEST(ApproveCheckEnd, FailedPutBackIsRetriedUntilItWorks) {
  OnRig rig(ApproveEnd::time);
  const auto blocked = rig.paths.claude_settings;
  // A string returned here makes the write fail with that message; nullopt lets it go ahead. Only
  // Claude's file is blocked, so Codex's is put back and the journal has to record a half-finished
  // job.
  rig.before_write = [&](const std::filesystem::path& path) -> std::optional<std::string> {
    if (path == blocked) return "Couldn't write settings.json: disk full";
    return std::nullopt;
  };
  EXPECT_EQ(rig.approve.check_end(1000 + 8 * 3600, false), (Toast{"Approve everything is off", kStillOn}));
  EXPECT_EQ(rig.approve.status_line(), "Couldn't put your settings back yet");
  const auto journal = parse_journal(rig.journal().value_or(""));
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->problem, "Couldn't write settings.json: disk full");
  EXPECT_TRUE(journal->claude_touched);
  EXPECT_FALSE(journal->codex_touched);
  EXPECT_EQ(rig.codex(), kCodex);
  // Toggling by hand reports the failure each time, while check_end stays quiet after its first
  // toast. The time of 0 plays no part in this answer.
  EXPECT_EQ(rig.approve.toggle(0), (Toast{"Approve everything",
                                          "Couldn't write settings.json: disk full Approve everything may still be on; "
                                          "Lidwarden keeps trying."}));
  EXPECT_EQ(rig.approve.check_end(1, false), std::nullopt);  // still failing: no news
  rig.before_write = nullptr;
  // Second 2 lies far before the deadline of 29800, yet the put-back goes through: once ending has
  // begun, retries no longer depend on the clock.
  const auto retried = rig.approve.check_end(2, false);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->title, "Approve everything is off");
  rig.expect_put_back();
}

// Without a readable record the end checks do nothing, and only the person's toggle
// takes our values out.
TEST(ApproveCheckEnd, UnreadableJournalIsLeftToTheToggle) {
  OnRig rig(ApproveEnd::time);
  test::put_bytes(rig.paths.journal, "{\"ends\":");
  EXPECT_EQ(rig.approve.check_end(1000 + 8 * 3600, true), std::nullopt);
  rig.approve.restore_on_exit();
  EXPECT_EQ(rig.approve.status_line(), std::nullopt);
  rig.expect_still_on();
  EXPECT_EQ(rig.approve.toggle(0), (Toast{"Approve everything", kJournalUnreadable}));
  // Ours are taken out; the record stays, since it may be all that is left of the
  // earlier values.
  EXPECT_TRUE(rig.approve.is_on());
  EXPECT_EQ(rig.journal(), "{\"ends\":");
  // The earlier "plan" can't be known without the journal, so defaultMode is removed instead of
  // restored, and the permissions object left empty goes with it. The sandbox_mode line likewise
  // disappears from Codex's file.
  EXPECT_EQ(rig.claude(), "{}");
  EXPECT_EQ(rig.codex(), "model = \"o3\"\n");
}

TEST(ApproveConfirm, ChoiceCountsOnlyWithinThirtySeconds) {
  test::Rig rig;
  // toggle and the last argument of confirm count milliseconds, while the middle argument of
  // confirm is in seconds. Opened at 10'000, the window still holds at 39'999 and is closed at
  // exactly 40'000.
  EXPECT_EQ(rig.approve.toggle(10'000), std::nullopt);
  EXPECT_TRUE(confirm_is_open(rig.approve.confirm_window(), 39'999));
  EXPECT_EQ(rig.approve.confirm(ApproveEnd::manual, 1000, 40'000), std::nullopt);
  EXPECT_FALSE(rig.approve.is_on());
  EXPECT_FALSE(confirm_is_open(rig.approve.confirm_window(), 40'000));

  EXPECT_EQ(rig.approve.toggle(100'000), std::nullopt);
  // Asking about an expired window also clears it. The confirm below is given 100'001, which would
  // have been in time, and still finds nothing to confirm.
  EXPECT_FALSE(confirm_is_open(rig.approve.confirm_window(), 130'000));
  EXPECT_EQ(rig.approve.confirm(ApproveEnd::manual, 1000, 100'001), std::nullopt);  // cleared by the menu

  EXPECT_EQ(rig.approve.toggle(200'000), std::nullopt);
  EXPECT_EQ(rig.approve.confirm(ApproveEnd::manual, 1000, 229'999),
            (Toast{"Approve everything",
                   "On. New Claude Code and Codex sessions won't ask before acting; running ones keep their mode. "
                   "Stays on until you turn it off."}));
  EXPECT_TRUE(rig.approve.is_on());
  EXPECT_EQ(rig.approve.confirm(ApproveEnd::time, 1000, 229'999), std::nullopt);
}

TEST(ApproveTurnOn, FailuresLeaveBothFilesAsTheyWere) {
  const std::string claude = "{\"permissions\": {\"defaultMode\": \"plan\"}}\n";
  const std::string user_edit = "{\"theme\": \"mine\"}";
  const struct {
    const char* what;
    // Takes the rig as a parameter because the table is built before any rig exists; the loop
    // makes a fresh one for each case.
    std::function<std::optional<std::string>(test::Rig&, const std::filesystem::path&)> hook;
    std::string message;
    std::string claude_after;
    std::string codex_after;
  } cases[] = {
      {"journal cannot be saved",
       [](test::Rig& rig, const std::filesystem::path& path) -> std::optional<std::string> {
         if (path == rig.paths.journal) return "Couldn't write auto-approve.json: denied";
         return std::nullopt;
       },
       "Couldn't save Lidwarden's record of your settings, so nothing was changed.", claude, kCodex},
      {"settings.json edited between our read and our write",
       [&](test::Rig& rig, const std::filesystem::path& path) -> std::optional<std::string> {
         // The journal is saved after the settings are read and before they are changed, so an
         // edit made at this moment falls exactly between the two.
         if (path == rig.paths.journal) test::put_bytes(rig.paths.claude_settings, user_edit);
         return std::nullopt;
       },
       "~/.claude/settings.json changed while Lidwarden was editing it; try again.", user_edit, kCodex},
      {"config.toml edited between our read and our write",
       [](test::Rig& rig, const std::filesystem::path& path) -> std::optional<std::string> {
         // Claude's file is written before Codex's, so by the time this edit is noticed Claude's
         // has been changed and must be put back. Its one-line original then returns in the layout
         // of kClaude, with the same values.
         if (path == rig.paths.claude_settings) test::put_bytes(rig.paths.codex_config, kCodex + "# mine\n");
         return std::nullopt;
       },
       "Codex's config.toml changed while Lidwarden was editing it; try again.",
       kClaude, kCodex + "# mine\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::Rig rig;
    test::put_bytes(rig.paths.claude_settings, claude);
    test::put_bytes(rig.paths.codex_config, kCodex);
    rig.before_write = [&](const std::filesystem::path& path) { return c.hook(rig, path); };
    EXPECT_EQ(rig.approve.turn_on(ApproveEnd::work, 1000), c.message);
    EXPECT_FALSE(rig.approve.is_on());
    EXPECT_EQ(rig.claude(), c.claude_after);
    EXPECT_EQ(rig.codex(), c.codex_after);
  }
}

TEST(ApproveTurnOn, SettingsThatDoNotStickAreTurnedOffAgain) {
  test::Rig rig;
  test::put_bytes(rig.paths.claude_settings, kClaude);
  test::put_bytes(rig.paths.codex_config, kCodex);
  // Another program puts its own config.toml back as soon as we write ours.
  AutoApprove approve(rig.paths, [&](const std::filesystem::path& path, std::string_view bytes) {
    // This write reports success although our values are not in the file, so only reading the
    // settings back can reveal it.
    if (path == rig.paths.codex_config) return write_replacing(path, kCodex);
    return write_replacing(path, bytes);
  });
  EXPECT_EQ(approve.turn_on(ApproveEnd::manual, 1000),
            "The settings didn't stick (another app may have rewritten them), so it was turned off again.");
  EXPECT_FALSE(approve.is_on());
  EXPECT_EQ(rig.claude(), kClaude);
  EXPECT_EQ(rig.codex(), kCodex);
}

}  // namespace
}  // namespace lw::approve
