// Appending to a file of the data directory: created for its owner alone, and never
// written through a link someone put in its place.
#include "os/append_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "os/file_writes.h"
#include "support/temp_dir.h"

namespace lw::os {
namespace {

TEST(AppendFile, CreatesAnOwnerOnlyFileAndAddsAtItsEnd) {
  test::TempDir dir;
  const auto file = dir / "lidwarden.log";
  ASSERT_FALSE(append_file(file, "one\n"));
  ASSERT_FALSE(append_file(file, "two\n"));
  EXPECT_EQ(read_file(file), "one\ntwo\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AppendFile, ALinkOrAFolderInItsPlaceIsRefused) {
  test::TempDir dir;
  const auto target = dir / "elsewhere.txt";
  ASSERT_FALSE(lw::write_atomic(target, "theirs"));
  std::filesystem::create_symlink(target, dir / "lidwarden.log");
  EXPECT_TRUE(append_file(dir / "lidwarden.log", "ours\n"));
  EXPECT_EQ(read_file(target), "theirs");
  std::filesystem::create_directory(dir / "folder.log");
  EXPECT_TRUE(append_file(dir / "folder.log", "ours\n"));
}

}  // namespace
}  // namespace lw::os
