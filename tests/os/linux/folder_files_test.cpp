// Reading a folder's files one by one: what counts as a file, and reads that never wait.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "os/folder_files.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

namespace fs = std::filesystem;

TEST(LinuxFolderFiles, FilesAndLinksToThemAreReadEverythingElseIsNotAndAPipeNeverStallsTheReader) {
  test::TempDir dir;
  std::ofstream(dir / "file", std::ios::binary) << "hook text";
  // Longer than the first read takes, and a size at the edge of the room.
  const std::string big(10000, 'x');
  const std::string exact(8192, 'y');
  std::ofstream(dir / "big", std::ios::binary) << big;
  std::ofstream(dir / "exact", std::ios::binary) << exact;
  fs::create_directories(dir / "folder");
  fs::create_directories(dir / "empty");
  fs::create_symlink(dir / "file", dir / "to-file");
  fs::create_symlink(dir / "folder", dir / "to-folder");
  fs::create_symlink(dir / "missing", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::map<std::string, bool> expected = {{"file", true},      {"big", true},        {"exact", true},
                                                {"folder", false},    {"empty", false},
                                                {"to-file", true},   {"to-folder", false}, {"dangling", false},
                                                {"pipe", false}};

  os::FolderFiles folder(dir.path());
  std::map<std::string, bool> listed;
  os::FolderFiles::Entry entry;
  while (folder.next(entry)) {
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(listed.emplace(entry.name, entry.regular_file).second) << "listed twice";
    if (entry.name == "file" || entry.name == "to-file") {
      EXPECT_EQ(folder.read(entry), "hook text");
    }
    if (entry.name == "big") {
      EXPECT_EQ(folder.read(entry), big);
    }
    if (entry.name == "exact") {
      EXPECT_EQ(folder.read(entry), exact);
    }
    // Nobody writes to it: the read comes back at once, empty or with nothing.
    if (entry.name == "pipe") {
      EXPECT_EQ(folder.read(entry).value_or(""), "");
    }
    if (entry.name == "dangling" || entry.name == "folder") {
      EXPECT_FALSE(folder.read(entry));
    }
    if (entry.name == "to-file" || entry.name == "empty" || entry.name == "pipe") folder.remove(entry);
  }
  EXPECT_EQ(listed, expected);
  // Links go, never what they lead to; empty folders go too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "to-file")));
  EXPECT_TRUE(fs::exists(dir / "file"));
  EXPECT_FALSE(fs::exists(dir / "empty"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "pipe")));

  os::FolderFiles missing(dir / "missing");
  EXPECT_FALSE(missing.next(entry));
  os::FolderFiles not_a_folder(dir / "file");
  EXPECT_FALSE(not_a_folder.next(entry));
}

}  // namespace
}  // namespace lw
