#include "settings/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/json_file.h"
#include "os/sim/sim_machine.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

TEST(DataDir, FollowsAppDataThenUserProfileThenThePlatformPlace) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  const std::filesystem::path r = dir.path();
  const struct {
    const char* label;
    OrderedJson env;
    std::filesystem::path expected;
  } cases[] = {
      {"appdata wins", {{"APPDATA", root + "/roam"}, {"USERPROFILE", root + "/prof"}}, r / "roam" / "Lidwarden"},
      {"profile", {{"APPDATA", nullptr}, {"USERPROFILE", root + "/prof"}},
       r / "prof" / "AppData" / "Roaming" / "Lidwarden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    os::SimMachine sim;
    sim.change([&](OrderedJson& m) { m["environment"] = c.env; });
    EXPECT_EQ(data_dir(sim.os().env), c.expected);
    EXPECT_TRUE(std::filesystem::is_directory(c.expected));
  }
}

TEST(DataDir, WithoutAppDataOrProfileUsesThePlatformDataHome) {
  test::TempDir dir;
  os::SimMachine sim;
  sim.change([&](OrderedJson& m) {
    m["environment"] = {{"APPDATA", nullptr}, {"USERPROFILE", nullptr},
                        {"XDG_DATA_HOME", (dir / "share").string()}, {"HOME", (dir / "home").string()}};
  });
  const auto home = os::platform_data_home(sim.os().env);
  const auto expected = home ? *home : std::filesystem::path(".") / "AppData" / "Roaming" / "Lidwarden";
  if (home) {
    EXPECT_EQ(*home, dir / "share" / "lidwarden");  // the Linux place
  }
  const auto got = data_dir(sim.os().env);
  EXPECT_EQ(got, expected);
  if (home) {
    EXPECT_TRUE(std::filesystem::is_directory(got));
  }
}

TEST(DataDir, AFolderThatCannotBeCreatedIsNotAnError) {
  test::TempDir dir;
  ASSERT_FALSE(write_atomic(dir / "file", "x"));
  os::SimMachine sim;
  sim.change([&](OrderedJson& m) { m["environment"] = {{"APPDATA", (dir / "file").string()}}; });
  EXPECT_EQ(data_dir(sim.os().env), dir / "file" / "Lidwarden");
}

TEST(WriteAtomic, TemporaryNameReplacesTheExtensionWithTmpAndPid) {
  const struct { const char* target; const char* temp; } cases[] = {
      {"config.json", "config.tmp4242"}, {"alive", "alive.tmp4242"},
      {"a.b.json", "a.b.tmp4242"}, {"replies/x.json", "replies/x.tmp4242"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(temp_path_for(c.target, 4242), std::filesystem::path(c.temp));
  }
}

TEST(WriteAtomic, WritesExactBytesAndReplacesAnExistingFile) {
  test::TempDir dir;
  const std::string binary("a\0b\r\n\xff", 6);
  ASSERT_FALSE(write_atomic(dir / "config.json", "old"));
  ASSERT_FALSE(write_atomic(dir / "config.json", binary));
  EXPECT_EQ(read_file(dir / "config.json"), binary);
  // Nothing is left beside the target.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteAtomic, AFailureLeavesTheTargetUntouchedAndSaysWhy) {
  test::TempDir dir;
  ASSERT_FALSE(write_atomic(dir / "config.json", "kept"));
  // The temporary name is taken by a folder: creating it fails first.
  std::filesystem::create_directory(temp_path_for(dir / "config.json", os::current_process_id()));
  const auto error = write_atomic(dir / "config.json", "lost");
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_EQ(read_file(dir / "config.json"), "kept");
  // A missing folder fails the same way.
  EXPECT_TRUE(write_atomic(dir / "missing" / "x.json", "y").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(WriteAtomic, AReaderNeverSeesAPartialFile) {
  test::TempDir dir;
  const std::string a(200'000, 'a');
  const std::string b(300'000, 'b');
  ASSERT_FALSE(write_atomic(dir / "f.json", a));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const auto text = read_file(dir / "f.json");
      if (text && *text != a && *text != b) ++torn;
    }
  });
  for (int i = 0; i < 40; ++i) ASSERT_FALSE(write_atomic(dir / "f.json", i % 2 ? a : b));
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace lw
