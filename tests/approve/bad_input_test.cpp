/*
 * Feeds the approve-everything switch files it can't edit and journals that are damaged. For the
 * outside files the rule is all or nothing: turn_on either succeeds and can be undone exactly, or
 * returns a message and leaves both files as they were. For the journal, the public calls must
 * survive any text and still get the switch turned off. Each case or round has its own Rig, so no
 * damage carries over.
 */
#include <gtest/gtest.h>

#include <random>

#include "approve/approve.h"
#include "approve/journal.h"
#include "common/json_file.h"
#include "tests/approve/approve_rig.h"
#include "tests/support/mutate.h"

namespace lw::approve {
namespace {

// The newline at the end is a tell-tale: a rewrite drops it, so even a rewrite with equal values
// would fail the comparison.
const std::string kClaude = "{\"permissions\": {\"defaultMode\": \"plan\"}}\n";
const std::string kCodex = "model = \"o3\"\n";

// Files we cannot edit safely stay exactly as they were, and nothing is recorded.
TEST(ApproveBadInput, FilesWeCannotEditSafelyAreLeftAlone) {
  // One file is bad in each row and the other is fine, yet both must stay unchanged, so a problem
  // in either has to be found before the first is written. Quoted and bare approval_policy are the
  // same TOML key, hence twice. In the multi-line row the second line only looks like a setting,
  // as it lies inside the string.
  const struct {
    const char* what;
    std::string claude;
    std::string codex;
    std::string message;
  } cases[] = {
      {"approval_policy twice, once quoted", kClaude, "approval_policy = \"a\"\n\"approval_policy\" = \"b\"\n",
       "Codex's config.toml sets approval_policy twice, so Lidwarden left it alone."},
      {"sandbox_mode twice", kClaude, "sandbox_mode = 'a'\nx = 1\nsandbox_mode = \"b\"",
       "Codex's config.toml sets sandbox_mode twice, so Lidwarden left it alone."},
      {"our key opens a multi-line string", kClaude, "approval_policy = \"\"\"\napproval_policy = 1\n\"\"\"\n",
       "Couldn't edit approval_policy in Codex's config.toml safely, so it was left alone."},
      {"our key opens an unterminated array", kClaude, "sandbox_mode = [\n\"x\",\n",
       "Couldn't edit sandbox_mode in Codex's config.toml safely, so it was left alone."},
      {"settings.json is an array", "[{\"permissions\": {}}]", kCodex,
       "Couldn't read ~/.claude/settings.json (it isn't plain JSON), so it was left alone."},
      {"settings.json has comments", "{\n  // mine\n  \"model\": \"opus\"\n}", kCodex,
       "Couldn't read ~/.claude/settings.json (it isn't plain JSON), so it was left alone."},
      {"settings.json gives a member twice", "{\"model\": \"a\", \"model\": \"b\"}", kCodex,
       "Couldn't read ~/.claude/settings.json (it isn't plain JSON), so it was left alone."},
      {"settings.json is a string", "\"text\"", kCodex,
       "Couldn't read ~/.claude/settings.json (it isn't plain JSON), so it was left alone."},
      {"settings.json is cut short", "{\"permissions\": {", kCodex,
       "Couldn't read ~/.claude/settings.json (it isn't plain JSON), so it was left alone."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::Rig rig;
    test::put_bytes(rig.paths.claude_settings, c.claude);
    test::put_bytes(rig.paths.codex_config, c.codex);
    EXPECT_EQ(rig.approve.turn_on(ApproveEnd::manual, 1000), c.message);
    EXPECT_FALSE(rig.approve.is_on());
    EXPECT_EQ(rig.claude(), c.claude);
    EXPECT_EQ(rig.codex(), c.codex);
  }
}

// The words in the brackets come from the system and differ between platforms, so only the text
// around them is checked.
TEST(ApproveBadInput, UnreadableFilesGiveTheSystemsWords) {
  test::Rig rig;
  std::filesystem::create_directories(rig.paths.claude_settings);  // a folder where the file should be
  const std::string message = rig.approve.turn_on(ApproveEnd::manual, 1000);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(message.rfind("Couldn't read ~/.claude/settings.json (", 0), 0u) << message;
  EXPECT_TRUE(message.ends_with("), so it was left alone.")) << message;
  EXPECT_FALSE(rig.approve.is_on());
}

// Broken TOML that still has one clear line for a key: the line is swapped and put back
// byte for byte.
TEST(ApproveBadInput, BrokenTomlAroundOurKeysRoundTrips) {
  // Unclosed quotes, an unclosed multi-line string and an unclosed table header, each near one of
  // our keys.
  const std::string texts[] = {
      "approval_policy = \"on-request\nmodel = 1\n",
      "\"approval_policy = 1\nsandbox_mode = 'read-only\n",
      "x = \"\"\"\napproval_policy = \"never\"\n",
      "'approval_policy' = \"a\" # \"\"\"\n[[\n",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    test::Rig rig;
    test::put_bytes(rig.paths.codex_config, text);
    const std::string body = rig.approve.turn_on(ApproveEnd::manual, 1000);
    // Either answer is allowed. After a refusal the text must never have changed, and after "On. "
    // the restore must bring it back, so the checks below hold for both.
    if (body.rfind("On. ", 0) == 0) {
      EXPECT_EQ(rig.approve.restore(), std::nullopt);
    }
    EXPECT_FALSE(rig.approve.is_on());
    EXPECT_EQ(rig.codex(), text);
  }
}

// Damaged records: nothing crashes, the outside files stay readable, and whatever the
// record says the toggle still takes our values out of settings.json.
TEST(ApproveBadInput, DamagedJournalsNeverCrash) {
  // 1e400 is too large for a double, and the last piece is the six-character JSON escape for a
  // null character, not a null byte.
  const std::string pieces[] = {"\"", "{", "}", "null", "true", "1e400", "-7", "\"work\"", "[", ",", ":", "\\u0000"};
  // A complete, valid record, so that small changes also give texts that still parse but say
  // something else.
  const std::string base =
      "{\"claude_mode\":\"plan\",\"claude_skip\":false,\"claude_touched\":true,"
      "\"codex_approval\":\"approval_policy = \\\"on-request\\\"\",\"codex_sandbox\":null,\"codex_touched\":true,"
      "\"ends\":\"work\",\"ends_at\":87400,\"saw_work\":true,\"problem\":null}";
  // The fixed seed gives the same numbers on each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 150; ++round) {
    const std::string journal = lw::test::mutated(base, rng, pieces);
    SCOPED_TRACE(journal);
    test::Rig rig;
    test::put_bytes(rig.paths.claude_settings, "{\"permissions\": {\"defaultMode\": \"plan\"}}");
    test::put_bytes(rig.paths.codex_config, "approval_policy = \"on-request\"\n");
    // A real switch-on comes first, so settings.json truly holds our values when the record is
    // spoiled. If it failed, the rest of the round would prove nothing.
    ASSERT_EQ(rig.approve.turn_on(ApproveEnd::manual, 1000).substr(0, 4), "On. ");
    // Swaps the record under a live object. The times tried next run from 0 to 199999, on both
    // sides of the 87400 in the base record.
    test::put_bytes(rig.paths.journal, journal);
    (void)rig.approve.status_line();
    (void)rig.approve.check_end(static_cast<std::int64_t>(rng() % 200000), rng() % 2 == 0);
    rig.approve.restore_on_exit();
    // The exit step may leave the switch on, as it does for a manual end. The guard is needed
    // because toggling a switch that is off would turn it on.
    if (rig.approve.is_on()) (void)rig.approve.toggle(0);
    const auto claude = parse_json(rig.claude().value_or(""));
    ASSERT_TRUE(claude && claude->is_object());
    // Only a record that parses and says claude_touched is false excuses a bypass left in the
    // file, since by that record the value isn't ours. For one cut off halfway, which doesn't
    // parse, the bypass must be gone.
    const auto parsed = parse_journal(journal);
    if (!parsed || parsed->claude_touched) {
      EXPECT_EQ(claude->dump().find("bypassPermissions"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace lw::approve
