// Change notifications for a folder tree. inotify queues events before the file call
// that caused them returns, so no test here needs to wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "os/os.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

namespace fs = std::filesystem;

// Drives a folder watch with real file changes and checks, after each one, whether changed()
// reports it. Each test builds a tree in a temporary folder, opens the watch with a depth limit,
// then alternates an action with calls to changed(). A true answer uses the change up, so a second
// call on an existing, quiet tree must say false, and adding or dropping a call shifts what later
// expectations see. write() appends, so the same call creates a missing file and modifies an
// existing one, and the cases rely on both.
void write(const fs::path& path) { std::ofstream(path, std::ios::app) << "x"; }

TEST(LinuxTreeWatch, ReportsEachChangeOnceAndFollowsNewFolders) {
  test::TempDir dir;
  fs::create_directories(dir / "a" / "b");
  write(dir / "a" / "b" / "file");
  auto watch = os::watch_tree(dir.path(), 5);
  ASSERT_TRUE(watch);
  EXPECT_TRUE(watch->changed()) << "the first call always reports a change";
  EXPECT_FALSE(watch->changed());

  fs::last_write_time(dir / "a" / "b" / "file", fs::file_time_type::clock::now());
  EXPECT_TRUE(watch->changed());
  EXPECT_FALSE(watch->changed());

  fs::create_directory(dir / "a" / "new");
  EXPECT_TRUE(watch->changed());
  write(dir / "a" / "new" / "x");
  EXPECT_TRUE(watch->changed());
  EXPECT_FALSE(watch->changed());

  // Folders made together, before the watch hears of the first one.
  fs::create_directories(dir / "a" / "n1" / "n2" / "n3");
  EXPECT_TRUE(watch->changed());
  // An inotify watch covers one folder and not its subtree, so n2 and n3 have to be found by
  // looking inside n1. Counting from the root, a is 1, n1 is 2, n2 is 3, n3 is 4 and this file is
  // 5, just inside the limit.
  write(dir / "a" / "n1" / "n2" / "n3" / "deep");  // level 5: counted by the walk
  EXPECT_TRUE(watch->changed());
  EXPECT_FALSE(watch->changed());
}

TEST(LinuxTreeWatch, IgnoresWhatTheWalkCannotSee) {
  test::TempDir dir;
  fs::create_directories(dir / "a" / "b");
  // With a limit of 2, a is level 1 and b is level 2: b itself is counted, but its contents at
  // level 3 are not.
  auto watch = os::watch_tree(dir.path(), 2);
  EXPECT_TRUE(watch->changed());

  struct Case {
    const char* what;
    std::function<void()> act;
    bool seen;
  };
  // The order matters, since all cases share one tree and one watch. The first write to .swap or f
  // creates the file and so changes its folder's time; the second only appends, which leaves that
  // time alone.
  const Case cases[] = {
      {"dot file made in the root", [&] { write(dir / ".x"); }, false},
      {"dot file made in a folder changes that folder's time", [&] { write(dir / "a" / ".swap"); }, true},
      {"dot file written to", [&] { write(dir / "a" / ".swap"); }, false},
      {"dot folder made in the root", [&] { fs::create_directory(dir / ".git"); }, false},
      {"file made inside a dot folder", [&] { write(dir / ".git" / "index"); }, false},
      {"file made in a folder counted but not entered changes its time", [&] { write(dir / "a" / "b" / "f"); }, true},
      {"file below the depth limit written to", [&] { write(dir / "a" / "b" / "f"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    EXPECT_EQ(watch->changed(), c.seen);
  }
}

TEST(LinuxTreeWatch, KeepsFollowingFoldersThatWereRenamed) {
  test::TempDir dir;
  fs::create_directories(dir / "a" / "b");
  auto watch = os::watch_tree(dir.path(), 5);
  EXPECT_TRUE(watch->changed());

  // An inotify watch stays with the folder itself rather than its path, so paths built from the
  // old name would miss what is made below it next.
  fs::rename(dir / "a" / "b", dir / "a" / "renamed");
  EXPECT_TRUE(watch->changed());
  EXPECT_FALSE(watch->changed());
  fs::create_directory(dir / "a" / "renamed" / "new");
  EXPECT_TRUE(watch->changed());
  write(dir / "a" / "renamed" / "new" / "x");
  EXPECT_TRUE(watch->changed());
  EXPECT_FALSE(watch->changed());
}

TEST(LinuxTreeWatch, AFolderThatComesAndGoes) {
  test::TempDir dir;
  const fs::path later = dir / "later";
  auto watch = os::watch_tree(later, 5);
  // Missing: every call says "look", and looking finds nothing.
  EXPECT_TRUE(watch->changed());
  EXPECT_TRUE(watch->changed());

  fs::create_directory(later);
  EXPECT_TRUE(watch->changed());
  EXPECT_FALSE(watch->changed());
  write(later / "x");
  EXPECT_TRUE(watch->changed());
  EXPECT_FALSE(watch->changed());

  fs::remove_all(later);
  EXPECT_TRUE(watch->changed());
  EXPECT_TRUE(watch->changed());
  fs::create_directory(later);
  write(later / "y");
  // The new folder and its file both came before this call, so one true answers for both.
  EXPECT_TRUE(watch->changed());
  EXPECT_FALSE(watch->changed());
}

}  // namespace
}  // namespace lw
