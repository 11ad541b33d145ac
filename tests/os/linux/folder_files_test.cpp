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

TEST(LinuxFolderFiles, OnlyPlainFilesAreReadNoLinkIsFollowedAndAPipeNeverStallsTheReader) {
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
  const std::map<std::string, bool> expected = {{"file", true},      {"big", true},         {"exact", true},
                                                {"folder", false},    {"empty", false},
                                                {"to-file", false},  {"to-folder", false}, {"dangling", false},
                                                {"pipe", false}};

  os::FolderFiles folder(dir.path());
  std::map<std::string, bool> listed;
  os::FolderFiles::Entry entry;
  while (folder.next(entry)) {
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(listed.emplace(entry.name, entry.regular_file).second) << "listed twice";
    EXPECT_TRUE(entry.owned);
    if (entry.name == "file") {
      EXPECT_EQ(folder.read(entry, 64), "hook text");
      EXPECT_EQ(entry.stamp.size, 9u);
    }
    if (entry.name == "big") {
      EXPECT_EQ(folder.read(entry, big.size()), big);
      EXPECT_FALSE(folder.read(entry, big.size() - 1)) << "larger than the limit";
    }
    if (entry.name == "exact") {
      EXPECT_EQ(folder.read(entry, 65536), exact);
    }
    // Nobody writes to it: the read comes back at once, with nothing.
    if (entry.name == "pipe") {
      EXPECT_EQ(folder.read(entry, 64).value_or(""), "");
    }
    // A link is read as nothing, whatever it leads to.
    if (entry.name == "dangling" || entry.name == "folder" || entry.name == "to-file") {
      EXPECT_FALSE(folder.read(entry, 64));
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
  // A link in the folder's place is never entered: its files are out of reach.
  os::FolderFiles linked(dir / "to-folder");
  std::ofstream(dir / "folder" / "settings.json") << "{";
  EXPECT_FALSE(linked.next(entry));
}

}  // namespace
}  // namespace lw
