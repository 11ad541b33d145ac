// Half-written files of killed writers go; anything else in the folder stays.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/paths.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "settings/stale_temps.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

// The name must end in .tmp and a nonzero decimal number that fits 32 bits: 4294967295 is still an
// id, 4294967296 is not, and neither is a number followed by a letter.
TEST(StaleTemps, TheWritersIdIsReadFromWriteAtomicsOwnNamesOnly) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> writer;
  } cases[] = {
      {"restore.tmp4242", 4242},       {"alive.tmp7", 7},           {"config.json", std::nullopt},
      {"notes.tmp", std::nullopt},     {"a.tmp42x", std::nullopt},  {"a.tmp0", std::nullopt},
      {"a.tmp4294967296", std::nullopt}, {"a.tmp-1", std::nullopt}, {"a.tmp4294967295", 4294967295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(temp_writer(c.name), c.writer);
  }
  // Ties the reader to the function that makes the names, so that changing one without the other
  // fails here.
  EXPECT_EQ(temp_writer(path_to_utf8(temp_path_for("x/restore.json", 31337).filename())), 31337u);
}

TEST(StaleTemps, OnlyFilesOfWritersThatNoLongerRunAreRemoved) {
  test::TempDir dir;
  os::SimMachine laptop;  // explorer.exe, pid 4012, runs
  for (const char* name : {"restore.tmp99999", "config.tmp4012", "config.json", "notes.tmp"}) {
    ASSERT_FALSE(write_atomic(dir.path() / name, "{}"));
  }
  // A folder whose name fits the pattern, with an id that isn't running, must stay: only files are
  // removed.
  std::filesystem::create_directories(dir.path() / "kept.tmp99998");
  // Of the names above only restore.tmp99999 goes, since 4012 is a running process and the other
  // files carry no id.
  remove_stale_temps(dir.path(), laptop.os().processes);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(path_to_utf8(entry.path().filename()));
  }
  // A directory is listed in no particular order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"config.json", "config.tmp4012", "kept.tmp99998", "notes.tmp"}));
  remove_stale_temps(dir.path() / "missing", laptop.os().processes);  // no folder: nothing happens
}

}  // namespace
}  // namespace lw
