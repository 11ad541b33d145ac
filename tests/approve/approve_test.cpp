/*
 * Takes the approve-everything switch through its normal round trip: turning it on edits Claude's
 * settings.json and Codex's config.toml and journals the values they had, and turning it off puts
 * those back. Each case gets its own Rig with temporary folders, seeds the files it needs and
 * passes the time in as plain seconds. Results are mostly compared as whole file texts, so key
 * order, spacing and the final newline all count. A second AutoApprove on the same paths plays the
 * next run of the app and knows only what is on disk.
 */
#include <gtest/gtest.h>

#include "approve/approve.h"
#include "approve/toml_lines.h"
#include "common/formats.h"
#include "tests/approve/approve_rig.h"

namespace lw::approve {
namespace {

// The space at the end matters: the sentence about when it turns off is joined straight on.
const std::string kOnPrefix =
    "On. New Claude Code and Codex sessions won't ask before acting; running ones keep their mode. ";
// The whole file when there was none before: two-space indent and no newline at the end.
const std::string kBypassOnly =
    "{\n  \"permissions\": {\n    \"defaultMode\": \"bypassPermissions\"\n  },\n"
    "  \"skipDangerousModePermissionPrompt\": true\n}";
// Already in the one form we write, so a put-back can give the very same bytes.
const std::string kCanonicalClaude =
    "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls)\"\n    ],\n"
    "    \"defaultMode\": \"plan\"\n  }\n}";
// There is no sandbox_mode, so its journal entry is null and putting back must leave no such line.
// The [tui] table matters too, since in TOML a key written below it would no longer be top level.
const std::string kCodex = "model = \"o3\"\napproval_policy = \"on-request\"\n\n[tui]\ntheme = \"dark\"\n";

// USERPROFILE wins over HOME, and CODEX_HOME moves only the Codex file. With none of them set,
// both paths start at the current folder.
TEST(ApprovePaths, HomeAndCodexHome) {
  const struct {
    const char* what;
    std::map<std::string, std::string> vars;
    std::filesystem::path claude;
    std::filesystem::path codex;
  } cases[] = {
      {"profile", {{"USERPROFILE", "/u"}, {"HOME", "/h"}}, "/u/.claude/settings.json", "/u/.codex/config.toml"},
      {"CODEX_HOME", {{"USERPROFILE", "/u"}, {"CODEX_HOME", "/c"}}, "/u/.claude/settings.json", "/c/config.toml"},
#ifndef _WIN32
      {"HOME when the profile is unset", {{"HOME", "/h"}}, "/h/.claude/settings.json", "/h/.codex/config.toml"},
      {"empty values name nothing",
       {{"USERPROFILE", ""}, {"HOME", "/h"}, {"CODEX_HOME", ""}},
       "/h/.claude/settings.json",
       "/h/.codex/config.toml"},
#endif
      {"neither", {}, "./.claude/settings.json", "./.codex/config.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::MapEnv env;
    env.vars = c.vars;
    const ApprovePaths paths = approve_paths(env, "/data");
    // The journal follows the data folder, whatever the variables say.
    EXPECT_EQ(paths.journal, std::filesystem::path("/data") / "auto-approve.json");
    EXPECT_EQ(paths.claude_settings, c.claude);
    EXPECT_EQ(paths.codex_config, c.codex);
  }
}

// The file is not deleted again, but the permissions object made for the mode goes once it is
// empty, which leaves "{}".
TEST(ApproveClaude, MissingFileIsCreatedAndPutBackAsAnEmptyObject) {
  test::Rig rig;
  EXPECT_EQ(rig.approve.turn_on(ApproveEnd::manual, 1000), kOnPrefix + "Stays on until you turn it off.");
  EXPECT_EQ(rig.claude(), kBypassOnly);
  EXPECT_EQ(rig.approve.restore(), std::nullopt);
  EXPECT_EQ(rig.claude(), "{}");
}

// Putting back restores values, not layout: the mode returns to plan and the skip flag to false,
// but keys stay sorted at every level and the first spacing is lost.
TEST(ApproveClaude, RewriteSortsKeysAndDropsTheTrailingNewline) {
  test::Rig rig;
  // The bytes C3 A9 are one UTF-8 letter and must come out unchanged, not as an escape.
  test::put_bytes(rig.paths.claude_settings,
                  "{\"z\": 1, \"permissions\": {\"defaultMode\": \"plan\", \"allow\": [\"Bash\"]},\n"
                  " \"a\": {\"y\": \"\xC3\xA9\", \"b\": null}, \"skipDangerousModePermissionPrompt\": false}\n");
  rig.approve.turn_on(ApproveEnd::manual, 1000);
  EXPECT_EQ(rig.claude(),
            "{\n  \"a\": {\n    \"b\": null,\n    \"y\": \"\xC3\xA9\"\n  },\n  \"permissions\": {\n    \"allow\": [\n"
            "      \"Bash\"\n    ],\n    \"defaultMode\": \"bypassPermissions\"\n  },\n"
            "  \"skipDangerousModePermissionPrompt\": true,\n  \"z\": 1\n}");
  if (test::python()) {
    EXPECT_EQ(test::json_verdict(rig.paths.claude_settings), "ok");
  }
  EXPECT_EQ(rig.approve.restore(), std::nullopt);
  EXPECT_EQ(rig.claude(),
            "{\n  \"a\": {\n    \"b\": null,\n    \"y\": \"\xC3\xA9\"\n  },\n  \"permissions\": {\n    \"allow\": [\n"
            "      \"Bash\"\n    ],\n    \"defaultMode\": \"plan\"\n  },\n"
            "  \"skipDangerousModePermissionPrompt\": false,\n  \"z\": 1\n}");
  if (test::python()) {
    EXPECT_EQ(test::json_verdict(rig.paths.claude_settings), "ok");
  }
}

// What someone set while it was on stays; a bypass that was there before stays too.
TEST(ApproveClaude, PutBackLeavesValuesThatAreNotOurs) {
  {
    test::Rig rig;
    test::put_bytes(rig.paths.claude_settings, kCanonicalClaude);
    rig.approve.turn_on(ApproveEnd::manual, 1000);
    // Replaces the whole file while the switch is on. The mode is no longer the one we set, so it
    // stays; the skip flag still is, and was absent before, so it goes. The model and allow list
    // don't return, because putting back edits the current file and doesn't bring back an old
    // copy.
    test::put_bytes(rig.paths.claude_settings,
                    "{\"permissions\": {\"defaultMode\": \"acceptEdits\"}, \"skipDangerousModePermissionPrompt\": true}");
    EXPECT_EQ(rig.approve.restore(), std::nullopt);
    EXPECT_EQ(rig.claude(), "{\n  \"permissions\": {\n    \"defaultMode\": \"acceptEdits\"\n  }\n}");
  }
  {
    test::Rig rig;
    // The bypass is itself the earlier value here, so putting back leaves it in place and takes
    // out only the skip flag.
    const std::string already = "{\n  \"permissions\": {\n    \"defaultMode\": \"bypassPermissions\"\n  }\n}";
    test::put_bytes(rig.paths.claude_settings, already);
    rig.approve.turn_on(ApproveEnd::manual, 1000);
    EXPECT_EQ(rig.approve.restore(), std::nullopt);
    EXPECT_EQ(rig.claude(), already);
    EXPECT_FALSE(rig.approve.is_on());
  }
}

TEST(ApproveJournal, WrittenCompactInFixedOrder) {
  test::Rig rig;
  test::put_bytes(rig.paths.claude_settings, kCanonicalClaude);
  test::put_bytes(rig.paths.codex_config, kCodex);
  rig.approve.turn_on(ApproveEnd::time, 1000);
  // Turned on at 1000, the timed end is 1000 + 28800 = 29800, eight hours later. A null marks a
  // key that was absent, and the Codex entry keeps the whole line so its spacing and quotes can
  // return exactly.
  EXPECT_EQ(rig.journal(),
            "{\"claude_mode\":\"plan\",\"claude_skip\":null,\"claude_touched\":true,"
            "\"codex_approval\":\"approval_policy = \\\"on-request\\\"\",\"codex_sandbox\":null,\"codex_touched\":true,"
            "\"ends\":\"time\",\"ends_at\":29800,\"saw_work\":false,\"problem\":null}");
  EXPECT_EQ(rig.approve.status_line(), "Turns off at " + clock_time_text(29800));
}

// Quit puts back "work" and "time"; "manual" stays on, and a new run reads it back.
TEST(ApproveLifecycle, ExitPutsBackWorkAndTimeButManualSurvivesARestart) {
  for (const ApproveEnd end : {ApproveEnd::work, ApproveEnd::time, ApproveEnd::manual}) {
    SCOPED_TRACE(static_cast<int>(end));
    test::Rig rig;
    test::put_bytes(rig.paths.claude_settings, kCanonicalClaude);
    test::put_bytes(rig.paths.codex_config, kCodex);
    rig.approve.turn_on(end, 1000);
    rig.approve.restore_on_exit();
    // Built after the exit step, so its state can come only from the journal.
    AutoApprove next_run(rig.paths);
    if (end == ApproveEnd::manual) {
      EXPECT_TRUE(next_run.is_on());
      EXPECT_EQ(next_run.status_line(), "Stays on until you turn it off");
      EXPECT_EQ(top_level_line(rig.codex().value_or(""), "approval_policy"), kNeverLine);
      // Turning off from the new run must restore the files as well, so the manual case goes on to
      // the same checks as the other two.
      EXPECT_EQ(next_run.toggle(5000),
                (Toast{"Approve everything", "Off. Your previous Claude Code and Codex settings are back."}));
    }
    EXPECT_FALSE(next_run.is_on());
    EXPECT_EQ(rig.claude(), kCanonicalClaude);
    EXPECT_EQ(rig.codex(), kCodex);
  }
}

}  // namespace
}  // namespace lw::approve
