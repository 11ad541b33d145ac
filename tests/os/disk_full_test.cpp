// A full disk under the program's writers: the target keeps its old bytes, no temporary
// is left behind, and the error says what the system says.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "common/json_file.h"
#include "os/file_writes.h"
#include "os/sim/sim_machine.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

constexpr const char* kFull = "write: There is not enough space on the disk.";

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class DiskFull : public ::testing::Test {
 protected:
  DiskFull() {
    std::filesystem::create_directories(data);
    set_disk_check([this](const std::filesystem::path& path) -> std::optional<std::string> {
      if (full && path.parent_path() == data) return "There is not enough space on the disk.";
      return std::nullopt;
    });
  }
  ~DiskFull() override { set_disk_check(nullptr); }

  test::TempDir dir;
  std::filesystem::path data = dir.path() / "Lidwarden";
  bool full = true;
};

TEST_F(DiskFull, AWholeFileWriteFailsCleanly) {
  using Writer = std::function<std::optional<std::string>(const std::filesystem::path&, std::string_view)>;
  const struct {
    const char* label;
    Writer write;
    std::string target_after;  // what a reader finds in the target afterwards
  } cases[] = {
      {"write_atomic", [](const auto& p, auto c) { return write_atomic(p, c); }, "old"},
      {"write_replacing", [](const auto& p, auto c) { return write_replacing(p, c); }, "old"},
      // A writer in place gets what a full disk gives it: the first part.
      {"in place", [](const auto& p, auto c) { return write_file_checked(p, c, true); }, "{\"a\":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    full = false;
    ASSERT_FALSE(write_atomic(data / "stats.json", "old"));
    full = true;
    EXPECT_EQ(c.write(data / "stats.json", "{\"a\":1234}"), kFull);
    EXPECT_EQ(read_file(data / "stats.json"), c.target_after);
    EXPECT_EQ(names_in(data), std::set<std::string>{"stats.json"});
    // A file that did not exist yet is not made either.
    EXPECT_EQ(write_atomic(data / "learned.json", "{}"), kFull);
    EXPECT_EQ(names_in(data), std::set<std::string>{"stats.json"});
  }
  // Elsewhere the disk has room, and once it has room here again the write goes through.
  EXPECT_FALSE(write_atomic(dir / "other.json", "x"));
  full = false;
  EXPECT_FALSE(write_atomic(data / "stats.json", "new"));
  EXPECT_EQ(read_file(data / "stats.json"), "new");
  EXPECT_EQ(names_in(data), std::set<std::string>{"stats.json"});
}

TEST_F(DiskFull, AFailedMoveTakesItsTemporaryAlongButNotSomebodyElsesFolder) {
  full = false;
  // A folder in place of the target: the move fails after the temporary was written.
  std::filesystem::create_directories(data / "runtime.json" / "inside");
  const auto error = write_atomic(data / "runtime.json", "{}");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("rename: ", 0), 0u) << *error;
  EXPECT_EQ(names_in(data), std::set<std::string>{"runtime.json"});
  // A folder where the temporary goes stays: it is not ours.
  const auto temp = temp_path_for(data / "config.json", os::current_process_id());
  std::filesystem::create_directory(temp);
  EXPECT_TRUE(write_atomic(data / "config.json", "{}"));
  EXPECT_TRUE(std::filesystem::is_directory(temp));
}

// The simulated laptop's switch: writes into the data directory fail while the machine
// file says the disk is full, and the machine file itself, kept in that very folder here,
// is still written.
TEST(SimDisk, TheMachineFilesSwitchFillsTheDataDirectory) {
  test::TempDir dir;
  const auto data = dir.path() / "Lidwarden";
  std::filesystem::create_directories(data);
  {
    os::SimMachine machine{data / "laptop.json"};
    machine.fail_writes_when_full(data);
    EXPECT_FALSE(write_atomic(data / "stats.json", "room"));
    machine.change([](OrderedJson& doc) { doc["disk"]["full"] = true; });
    EXPECT_TRUE(machine.disk_full());
    EXPECT_EQ(write_atomic(data / "stats.json", "none"), kFull);
    EXPECT_EQ(write_atomic(data / "replies" / "r1.json", "{}"), kFull);
    EXPECT_FALSE(write_atomic(dir / "outside.json", "room"));
    EXPECT_EQ(read_file(data / "stats.json"), "room");
    // Hand edits of the machine file count too, and the program's own changes are saved.
    const auto doc = parse_json(read_file(data / "laptop.json").value_or(""));
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["disk"]["full"], true);
    machine.change([](OrderedJson& d) { d["disk"]["full"] = false; });
    EXPECT_FALSE(write_atomic(data / "stats.json", "again"));
    machine.change([](OrderedJson& d) { d["disk"]["full"] = true; });
  }
  // The check goes with the machine.
  EXPECT_FALSE(write_atomic(data / "stats.json", "later"));
  EXPECT_EQ(read_file(data / "stats.json"), "later");
}

}  // namespace
}  // namespace lw
