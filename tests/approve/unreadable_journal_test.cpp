// auto-approve.json that is there but cannot be read: the only note of the person's
// earlier settings, so nothing deletes or replaces it.
#include <gtest/gtest.h>

#include "approve/approve.h"
#include "tests/approve/approve_rig.h"

namespace lw::approve {
namespace {

TEST(UnreadableJournal, IsKeptByEveryWayOff) {
  const struct {
    const char* label;
    std::optional<std::string> bytes;  // nothing: a folder in its place
  } cases[] = {{"folder", std::nullopt}, {"not json", "{\"claude_mode\": \"pl"}, {"not an object", "[]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::Rig rig;
    test::put_bytes(rig.paths.claude_settings, "{\n  \"permissions\": {\n    \"defaultMode\": \"plan\"\n  }\n}");
    test::put_bytes(rig.paths.codex_config, "model = \"o3\"\n");
    ASSERT_EQ(rig.approve.turn_on(ApproveEnd::time, 1000).substr(0, 4), "On. ");
    std::filesystem::remove(rig.paths.journal);
    if (c.bytes) {
      test::put_bytes(rig.paths.journal, *c.bytes);
    } else {
      std::filesystem::create_directories(rig.paths.journal);
    }
    const auto kept = [&] {
      return c.bytes ? rig.journal() == c.bytes : std::filesystem::is_directory(rig.paths.journal);
    };
    rig.approve.restore_on_exit();
    EXPECT_TRUE(kept());
    EXPECT_EQ(rig.approve.check_end(1000 + 9 * 3600, false), std::nullopt);
    EXPECT_TRUE(kept());
    // Turning it off takes our lines out and says why the note stays.
    const auto toast = rig.approve.toggle(0);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->body,
              "Lidwarden took its changes out of Claude Code's and Codex's settings, but can't read its note of what "
              "they held before (auto-approve.json), so it keeps the note as it is.");
    EXPECT_TRUE(kept());
    EXPECT_TRUE(rig.approve.is_on());
    EXPECT_EQ(rig.codex(), "model = \"o3\"\n");
  }
}

}  // namespace
}  // namespace lw::approve
