// The newest last-write time below a folder, over small trees with known times.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "os/linux/fd.h"
#include "os/os.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

namespace fs = std::filesystem;

os::FileTime file_time(std::int64_t unix_seconds) {
  return os::kUnixEpochAsFileTime + static_cast<os::FileTime>(unix_seconds) * 10'000'000ULL;
}

class LinuxTreeWalk : public ::testing::Test {
 protected:
  // Creates a file (and its folders) with the given time.
  void file(const std::string& relative, std::int64_t unix_seconds) {
    const fs::path path = dir / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    stamp(relative, unix_seconds);
  }
  // Sets a time; folders get theirs after their contents, which would change it.
  void stamp(const std::string& relative, std::int64_t unix_seconds) { stamp_path(dir / relative, unix_seconds); }
  static void stamp_path(const fs::path& path, std::int64_t unix_seconds) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                                  std::chrono::seconds(unix_seconds))));
  }
  std::optional<os::FileTime> newest(int max_depth = 5, std::size_t budget = 20'000) {
    return os::newest_write_time_under(dir.path(), max_depth, budget);
  }

  test::TempDir dir;
};

TEST_F(LinuxTreeWalk, CountsEntriesDownToTheDepthLimitAndEntersFoldersAboveIt) {
  // a/b/c/d/e/f: the entry at level n has time 1000 + n, so the newest counted entry
  // tells how deep the walk went.
  file("a/b/c/d/e/f", 1006);
  const char* levels[] = {"a/b/c/d/e", "a/b/c/d", "a/b/c", "a/b", "a"};
  for (int i = 0; i < 5; ++i) stamp(levels[i], 1005 - i);

  const std::map<int, std::int64_t> deepest_counted = {{0, 1001}, {1, 1001}, {2, 1002}, {4, 1004}, {5, 1005}, {6, 1006}, {9, 1006}};
  for (const auto& [max_depth, time] : deepest_counted) {
    SCOPED_TRACE(max_depth);
    EXPECT_EQ(newest(max_depth), file_time(time));
  }
}

TEST_F(LinuxTreeWalk, SkipsDotNamesAndCountsLinksWithoutEnteringThem) {
  file("plain", 2000);
  file(".hidden", 9000);
  file("sub/.dotdir/inner", 9000);
  stamp("sub/.dotdir", 9000);
  stamp("sub", 1000);
  EXPECT_EQ(newest(), file_time(2000));

  // A link back up (a loop) and one to a folder with a newer entry: each link counts with
  // its own time, which is now, and neither is followed.
  test::TempDir elsewhere;
  std::ofstream(elsewhere / "far") << "x";
  stamp_path(elsewhere / "far", 4'102'444'800);  // 2100
  fs::create_directory_symlink(dir.path(), dir / "sub" / "up");
  fs::create_directory_symlink(elsewhere.path(), dir / "out");
  stamp("sub", 1000);
  const auto now = std::chrono::system_clock::now();
  const auto found = newest();
  ASSERT_TRUE(found);
  const auto minute = 60 * 10'000'000ULL;
  const os::FileTime now_time = file_time(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  EXPECT_GT(*found, now_time - minute);
  EXPECT_LT(*found, now_time + minute);
}

// Names as the file system lists them, "." and ".." wherever it puts them (ext4 lists
// in hash order); every one of them takes from the budget.
std::vector<std::string> listing(const fs::path& folder) {
  os::linux_fd::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<char> buffer(os::linux_fd::kDirBufferSize);
  os::linux_fd::DirEntries entries(fd.get(), buffer.data(), buffer.size());
  std::vector<std::string> names;
  while (const auto* entry = entries.next()) names.emplace_back(entry->d_name);
  return names;
}

std::size_t position(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin()) + 1;
}

TEST_F(LinuxTreeWalk, BudgetStopsTheListingAfterThatManyEntriesReadDotsIncluded) {
  // File fN has time 3000 + N.
  for (int i = 0; i < 6; ++i) file("f" + std::to_string(i), 3000 + i);
  const auto names = listing(dir.path());
  ASSERT_EQ(names.size(), 8u);
  for (std::size_t budget = 0; budget <= names.size(); ++budget) {
    SCOPED_TRACE(budget);
    std::optional<os::FileTime> expected;
    for (std::size_t i = 0; i < budget; ++i) {
      if (names[i][0] == '.') continue;
      const os::FileTime time = file_time(3000 + (names[i][1] - '0'));
      expected = std::max(expected.value_or(0), time);
    }
    EXPECT_EQ(newest(5, budget), expected);
  }
}

TEST_F(LinuxTreeWalk, OneBudgetServesTheWholeWalk) {
  file("sub/x", 900);
  stamp("sub", 100);
  // The walk enters sub as soon as it reads it, with what is left of the budget.
  const std::size_t sub_at = position(listing(dir.path()), "sub");
  const std::size_t x_at = position(listing(dir / "sub"), "x");
  for (std::size_t budget = 0; budget <= 6; ++budget) {
    SCOPED_TRACE(budget);
    std::optional<os::FileTime> expected;
    if (sub_at <= budget) expected = file_time(100);
    if (sub_at <= budget && x_at <= budget - sub_at) expected = file_time(900);
    EXPECT_EQ(newest(5, budget), expected);
  }
}

TEST_F(LinuxTreeWalk, NothingWhenNoEntryIsCounted) {
  EXPECT_EQ(newest(), std::nullopt);  // empty
  EXPECT_EQ(os::newest_write_time_under(dir / "missing", 5, 20'000), std::nullopt);
  file("only-a-file", 1000);
  EXPECT_EQ(os::newest_write_time_under(dir / "only-a-file", 5, 20'000), std::nullopt);
  file(".dot", 1000);
  fs::remove(dir / "only-a-file");
  EXPECT_EQ(newest(), std::nullopt);
}

struct FakeEnvironment : os::Environment {
  std::map<std::string, std::string> values;
  std::optional<std::string> get(const std::string& name) override {
    const auto at = values.find(name);
    return at == values.end() ? std::nullopt : std::optional(at->second);
  }
};

TEST(LinuxPlatform, HomeIsTheHomeVariableWhenItHoldsSomething) {
  FakeEnvironment env;
  EXPECT_EQ(os::platform_home(env), std::nullopt);
  env.values["HOME"] = "";
  EXPECT_EQ(os::platform_home(env), std::nullopt);
  env.values["HOME"] = "/home/ada";
  EXPECT_EQ(os::platform_home(env), fs::path("/home/ada"));
}

}  // namespace
}  // namespace lw
