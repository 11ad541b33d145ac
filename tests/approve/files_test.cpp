/*
 * Exercises the code that touches disk when approving is turned on or off: replacing a whole file,
 * refusing to overwrite one that changed since it was read, following links, and reading the saved
 * journal. Two tests call the free functions inside a temporary folder, one drives turn_on and
 * then restore through a Rig, and the journal test works on text alone. For the write functions
 * nullopt means success and a string is the message to show; for parse_journal and journal_text it
 * is the reverse, with nullopt as the failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "approve/file_edit.h"
#include "approve/journal.h"
#include "common/paths.h"
#include "tests/approve/approve_rig.h"

namespace lw::approve {
namespace {

TEST(ApproveFiles, WriteReplacingMakesFoldersAndCleansUpAfterAFailure) {
  lw::test::TempDir dir;
  // Neither "a" nor "b" exists yet, so the write passes only if it creates the missing parents.
  const auto target = dir / "a" / "b" / "settings.json";
  EXPECT_EQ(write_replacing(target, "{}"), std::nullopt);
  EXPECT_EQ(test::read_bytes(target), "{}");

  const auto blocked = dir / "config.toml";
  std::filesystem::create_directories(blocked / "inside");  // a folder cannot be replaced by a file
  const auto error = write_replacing(blocked, "x = 1");
  ASSERT_TRUE(error);
  // rfind with a start of 0 can match only at index 0, so this is a prefix test. What follows the
  // colon is left out of the check, and *error is printed if the prefix differs.
  EXPECT_EQ(error->rfind("Couldn't write " + path_to_utf8(blocked) + ": ", 0), 0u) << *error;
  // A temporary file left beside the target by the failed write would show up here as a third
  // name. The names are sorted because directory_iterator promises no order.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(path_to_utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "config.toml"}));
}

// Settings kept in a dotfiles checkout and linked into place: the change and the put-back
// reach the linked file, and the links stay links.
TEST(ApproveFiles, LinkedSettingsAreEditedWhereTheLinksPoint) {
  test::Rig rig;
  const auto dotfiles = rig.dir / "dotfiles";
  const std::string claude = "{\n  \"model\": \"opus\"\n}";
  const std::string codex = "model = \"o3\"\n";
  test::put_bytes(dotfiles / "settings.json", claude);
  test::put_bytes(dotfiles / "config.toml", codex);
  std::filesystem::create_directories(rig.paths.claude_settings.parent_path());
  std::filesystem::create_directories(rig.paths.codex_config.parent_path());
  // Creating links can be refused, as on Windows without the right privilege, so a failure skips
  // the test. The second link is tried only after the first worked, which keeps the first error in
  // ec.
  std::error_code ec;
  std::filesystem::create_symlink(dotfiles / "settings.json", rig.paths.claude_settings, ec);
  if (!ec) std::filesystem::create_symlink(dotfiles / "config.toml", rig.paths.codex_config, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

  rig.approve.turn_on(ApproveEnd::manual, 1'700'000'000);
  EXPECT_TRUE(std::filesystem::is_symlink(rig.paths.claude_settings));
  EXPECT_TRUE(std::filesystem::is_symlink(rig.paths.codex_config));
  // Read through the dotfiles path and not through the link: a write that swapped the link for a
  // plain file would leave this text as it was.
  EXPECT_NE(test::read_bytes(dotfiles / "settings.json")->find("bypassPermissions"), std::string::npos);
  EXPECT_EQ(test::read_bytes(dotfiles / "config.toml"),
            "sandbox_mode = \"danger-full-access\"\napproval_policy = \"never\"\n" + codex);

  EXPECT_EQ(rig.approve.restore(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_symlink(rig.paths.claude_settings));
  EXPECT_TRUE(std::filesystem::is_symlink(rig.paths.codex_config));
  EXPECT_EQ(test::read_bytes(dotfiles / "settings.json"), claude);
  EXPECT_EQ(test::read_bytes(dotfiles / "config.toml"), codex);
}

TEST(ApproveFiles, WriteIfUnchangedWritesOnlyOverWhatWasRead) {
  lw::test::TempDir dir;
  const auto file = dir / "config.toml";
  const WriteFile write = write_replacing;
  // The second argument is what the caller read earlier, nullopt standing for a missing file. Text
  // expected where no file exists counts as a change, and nothing may be created.
  EXPECT_EQ(write_if_unchanged(file, "a = 1\n", "b", "Codex's config.toml", write),
            "Codex's config.toml changed while Lidwarden was editing it; try again.");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(write_if_unchanged(file, std::nullopt, "a = 1\n", "Codex's config.toml", write), std::nullopt);
  EXPECT_EQ(write_if_unchanged(file, std::nullopt, "b", "Codex's config.toml", write),
            "Codex's config.toml changed while Lidwarden was editing it; try again.");
  // Only the final newline is missing from the expected text, which shows that the comparison is
  // exact to the byte.
  EXPECT_EQ(write_if_unchanged(file, "a = 1", "b", "Codex's config.toml", write),
            "Codex's config.toml changed while Lidwarden was editing it; try again.");
  EXPECT_EQ(test::read_bytes(file), "a = 1\n");
  EXPECT_EQ(write_if_unchanged(file, "a = 1\n", "b", "Codex's config.toml", write), std::nullopt);
  EXPECT_EQ(test::read_bytes(file), "b");
}

TEST(ApproveJournal, ReadingIsLenient) {
  const struct {
    const char* what;
    std::string text;
    std::optional<Journal> journal;
  } cases[] = {
      {"empty object", "{}", Journal{}},
      {"wrong types and unknown members",
       "{\"claude_mode\":1,\"claude_skip\":\"no\",\"claude_touched\":\"yes\",\"codex_approval\":[],\"ends\":\"forever\","
       "\"ends_at\":\"soon\",\"saw_work\":1,\"problem\":{},\"extra\":true}",
       Journal{}},
      {"every member",
       "{\"claude_mode\":\"plan\",\"claude_skip\":false,\"claude_touched\":true,\"codex_approval\":\"a\","
       "\"codex_sandbox\":\"b\",\"codex_touched\":true,\"ends\":\"work\",\"ends_at\":12.7,\"saw_work\":true,"
       "\"problem\":\"p\"}",
       Journal{"plan", false, true, "a", "b", true, ApproveEnd::work, 12, true, "p"}},
      {"not an object", "[]", std::nullopt},
      {"not JSON", "{\"ends\":", std::nullopt},
  };
  // A member of the wrong type falls back to its default without spoiling the others, and the
  // fraction in 12.7 is dropped to give 12. Only text that is not a JSON object gives nullopt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_journal(c.text), c.journal);
  }
  // A saved line that is not UTF-8 could not be stored unaltered.
  Journal bad;
  bad.codex_approval = "approval_policy = \"\xFF\"";
  EXPECT_EQ(journal_text(bad), std::nullopt);
}

}  // namespace
}  // namespace lw::approve
