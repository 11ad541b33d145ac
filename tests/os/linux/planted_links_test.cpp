// Links put into the data directory, by anything able to write there (an agent
// included): at every temporary name, in place of config.json, restore.json and the
// relay's cursor, and in place of the agent-events and replies folders. Nothing outside
// the data directory is written, read or deleted through them, and every file the
// program writes is its user's alone, whatever the umask.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "approve/approve.h"
#include "common/json_file.h"
#include "engine/commands/queue.h"
#include "os/file_writes.h"
#include "power/restore.h"
#include "procs/agent_events.h"
#include "remote/relay_files.h"
#include "settings/kept_records.h"
#include "settings/store.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

namespace fs = std::filesystem;

class PlantedLinks : public ::testing::Test {
 protected:
  PlantedLinks() {
    fs::create_directories(data);
    fs::create_directories(outside);
  }
  // A file outside with known bytes, and a link to it at `at`.
  fs::path plant(const fs::path& at, const std::string& victim, const std::string& bytes = "outside") {
    const fs::path target = outside / victim;
    std::ofstream(target, std::ios::binary) << bytes;
    fs::create_symlink(target, at);
    return target;
  }
  // Everything outside as it is now: names and bytes.
  std::string outside_now() const {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
      all += fs::relative(entry.path(), outside).string() + "=" + read_file(entry.path()).value_or("<folder>") + ";";
    }
    return all;
  }
  static std::string mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link";
    char text[8];
    std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
    return (S_ISDIR(st.st_mode) ? "folder " : "") + std::string(text);
  }

  test::TempDir dir;
  fs::path data = dir / "data";
  fs::path outside = dir / "outside";
};

TEST_F(PlantedLinks, ALinkAtATemporaryNameIsReplacedNeverWrittenThrough) {
  const mode_t umask_before = ::umask(0);  // the widest: files still come out owner-only
  const std::uint32_t pid = os::current_process_id();
  for (const char* name : {"config.json", "restore.json", "touched.json", "stats.json", "runtime.json", "remote.json",
                           "hold", "alive"}) {
    SCOPED_TRACE(name);
    const fs::path file = data / name;
    plant(temp_path_for(file, pid), std::string("victim-") + name);
    const std::string before = outside_now();
    const bool plain = std::string(name) == "alive";
    EXPECT_EQ(plain ? write_replacing(file, "ours") : write_atomic(file, "ours"), std::nullopt);
    EXPECT_EQ(outside_now(), before);
    EXPECT_EQ(read_file(file), "ours");
    EXPECT_EQ(mode_of(file), "600");
    EXPECT_EQ(mode_of(temp_path_for(file, pid)), "missing");
    // And a link in the file's own place is replaced, not followed.
    fs::remove(file);
    plant(file, std::string("target-") + name);
    const std::string again = outside_now();
    EXPECT_EQ(write_atomic(file, "ours"), std::nullopt);
    EXPECT_EQ(outside_now(), again);
    EXPECT_EQ(mode_of(file), "600");
  }
  ::umask(umask_before);
}

TEST_F(PlantedLinks, ConfigJsonThatIsALinkIsNeitherReadNorCopied) {
  const fs::path target = plant(data / kConfigFile, "config.json", R"({"mode": "off"})");
  ConfigStamp stamp;
  std::vector<Toast> toasts;
  const Config config = load_config_at_start(data, 1'700'000'000, stamp, toasts);
  EXPECT_EQ(config.mode, Mode::kAuto) << "the text behind the link was read";
  EXPECT_TRUE(toasts.empty());
  for (const auto& entry : fs::directory_iterator(data)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("config.broken-")) << entry.path();
  }
  EXPECT_FALSE(write_config(data, config, stamp));
  EXPECT_EQ(mode_of(data / kConfigFile), "600");
  EXPECT_EQ(read_file(target), R"({"mode": "off"})");
}

TEST_F(PlantedLinks, RecordsAndTheCursorBehindLinksAreNotReadAndTheirTargetsStay) {
  Restore record;
  record.lid_action = {{1, 1}};
  const fs::path restore_target = plant(data / kRestoreFile, "restore.json", restore_text(record));
  const RestoreFile found = read_restore_file(data);
  EXPECT_TRUE(found.record.empty());
  EXPECT_TRUE(found.disk.unreadable);
  // A new record: the link is set aside, as itself; the file behind it stays.
  RecordDisk disk = found.disk;
  Restore ours;
  ours.boost_dc = BoostDc{"381b4222-f694-41f0-9685-ff5bb260df2e", 2};
  EXPECT_EQ(save_restore(data, ours, disk), std::nullopt);
  EXPECT_EQ(mode_of(data / kRestoreFile), "600");
  EXPECT_EQ(read_file(restore_target), restore_text(record));
  ASSERT_EQ(set_aside_records(data).size(), 1u);
  EXPECT_EQ(mode_of(data / set_aside_records(data)[0]), "link");

  const fs::path cursor_target = plant(data / remote::kCursorFile, "cursor", "17");
  EXPECT_EQ(remote::read_cursor(data), std::nullopt);
  remote::write_cursor(data, "1700000000");
  EXPECT_EQ(read_file(cursor_target), "17");
  EXPECT_EQ(read_file(data / remote::kCursorFile), "1700000000");
  EXPECT_EQ(mode_of(data / remote::kCursorFile), "600");

  // The approval journal: "on" (the name is there), but what the link leads to is not read.
  plant(data / "auto-approve.json", "journal", R"({"ends":"manual","problem":"x"})");
  approve::ApprovePaths paths{data / "auto-approve.json", dir / "home" / "settings.json", dir / "home" / "config.toml"};
  EXPECT_EQ(approve::AutoApprove(paths).status_line(), std::nullopt);
}

TEST_F(PlantedLinks, LinkedAgentEventsAndRepliesFoldersAreNeverEntered) {
  // An agent points agent-events at its own settings: nothing there is deleted.
  fs::create_directories(outside / "claude");
  std::ofstream(outside / "claude" / "settings.json") << "{ \"permissions\": ";
  std::ofstream(outside / "claude" / "event.json")
      << R"({"agent":"claude-code","session":"s","state":"working","at":1,"pid":99999})";
  fs::create_directory_symlink(outside / "claude", data / kAgentEventsFolder);
  // And replies at a folder of its choosing, with a file of its own in it.
  fs::create_directories(outside / "replies");
  std::ofstream(outside / "replies" / "old.json") << "{}";
  fs::last_write_time(outside / "replies" / "old.json", fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::create_directory_symlink(outside / "replies", data / kRepliesFolder);
  const std::string before = outside_now();

  EXPECT_TRUE(read_agent_events(data, {}, 1'700'000'000).empty());
  fs::create_directories(data / kRequestsFolder);
  std::ofstream(data / kRequestsFolder / "r1.json") << R"({"cmd":"status"})";
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  int ran = 0;
  (void)serve_requests(data, now, [&](const std::string&, const Json&) {
    ++ran;
    return Json{{"ok", true}};
  });
  clean_replies(data, now);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(outside_now(), before);
}

}  // namespace
}  // namespace lw
