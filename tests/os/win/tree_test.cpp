// The session-folder walk and its change notifications on the real file system.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/win/tree_watch.h"
#include "support/temp_dir.h"
#include "tests/os/win/under_wine.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

constexpr os::FileTime kDay = 24ULL * 3600 * 10'000'000;

void touch(const std::filesystem::path& file, std::chrono::hours from_now = 0h) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() + from_now);
}

TEST(WinTreeWalk, CountsTheLevelsAskedForSkippingDotEntriesWithinTheBudget) {
  test::TempDir dir;
  touch(dir / "a.txt");
  touch(dir.path() / "sub" / "b.txt");
  touch(dir.path() / "sub" / "deep" / "c.txt", 24h);  // level 3
  touch(dir.path() / ".hidden" / "x.txt", 72h);       // in a dot folder
  touch(dir.path() / "sub" / ".dot.txt", 72h);        // a dot entry
  const auto two = os::newest_write_time_under(dir.path(), 2, 1000);
  const auto three = os::newest_write_time_under(dir.path(), 3, 1000);
  ASSERT_TRUE(two);
  ASSERT_TRUE(three);
  // Only the third level holds the file a day ahead, and nothing two days ahead counts.
  EXPECT_GT(*three, *two + kDay / 2);
  EXPECT_LT(*three, *two + kDay * 3 / 2);

  EXPECT_EQ(os::newest_write_time_under(dir.path(), 3, 0), std::nullopt);
  // The root's "." and ".." use up two: nothing is counted.
  EXPECT_EQ(os::newest_write_time_under(dir.path(), 3, 2), std::nullopt);
  EXPECT_EQ(os::newest_write_time_under(dir / "missing", 3, 1000), std::nullopt);
}

TEST(WinTreeWatch, WhichChangesTheWalkCouldSee) {
  const struct {
    const wchar_t* path;
    bool comes_or_goes;
    bool matters;
  } cases[] = {
      {L"a.txt", false, true},
      {L"sub\\b.txt", false, true},
      {L"sub\\deep", true, true},                // level 2 is still counted
      {L"sub\\deep\\c.txt", true, true},         // changes the time of sub\deep
      {L"sub\\deep\\c.txt", false, false},       // a write there does not
      {L"sub\\deep\\more\\d.txt", true, false},  // nothing down there is counted
      {L".hidden", true, false},                 // the root's own time is not counted
      {L".hidden\\x.txt", true, false},
      {L"sub\\.dot.txt", true, true},  // changes the time of sub
      {L"sub\\.dot.txt", false, false},
  };
  for (const auto& c : cases) {
    const std::wstring_view path(c.path);
    SCOPED_TRACE(std::string(path.begin(), path.end()) + (c.comes_or_goes ? " comes or goes" : " modified"));
    EXPECT_EQ(os::win::change_matters(c.path, c.comes_or_goes, 2), c.matters);
  }
}

template <typename F>
bool eventually(F ready) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Watches a folder not made yet through its life; the steps whose change went unreported.
std::vector<std::string> unreported_changes(const std::filesystem::path& root) {
  std::vector<std::string> missed;
  const auto expect = [&](const char* what, bool seen) {
    if (!seen) missed.emplace_back(what);
  };
  auto watch = os::watch_tree(root, 2);
  // Not there yet: a walk finds nothing, so asking costs little.
  expect("before the folder", watch->changed());
  std::filesystem::create_directories(root);
  expect("quiet once watching", eventually([&] { return !watch->changed(); }));

  // Wine only reports changes in sub-folders made after the watch began (Windows reports
  // them all), so the folders here are made while it watches.
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"new file", [&] { touch(root / "top.txt"); }},
      {"new folder", [&] { std::filesystem::create_directory(root / "sub"); }},
      {"file in it", [&] { touch(root / "sub" / "new.txt"); }},
      {"written again", [&] { std::ofstream(root / "sub" / "new.txt", std::ios::app) << "more"; }},
      {"removed", [&] { std::filesystem::remove(root / "sub" / "new.txt"); }},
  };
  for (const auto& c : changes) {
    c.change();
    expect(c.what, eventually([&] { return watch->changed(); }));
    expect(c.what, eventually([&] { return !watch->changed(); }));
  }
  // Without the folder every call says "changed" until it is back.
  std::filesystem::remove_all(root);
  expect("folder removed", eventually([&] { return watch->changed(); }));
  return missed;
}

TEST(WinTreeWatch, ReportsChangesFromTheSystem) {
  test::TempDir dir;
  auto missed = unreported_changes(dir / "session");
  // Wine now and then never starts watching a sub-folder made under a running watch and
  // then misses everything in it; a second watch on a fresh folder tells such a passing
  // miss from a fault of ours.
  if (!missed.empty() && test::under_wine()) missed = unreported_changes(dir / "again");
  EXPECT_EQ(missed, std::vector<std::string>{});
}

}  // namespace
}  // namespace lw
