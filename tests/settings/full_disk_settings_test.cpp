// config.json on a full disk: the person's unreadable file is never replaced before a copy
// of it exists.
#include <gtest/gtest.h>

#include "common/json_file.h"
#include "os/file_writes.h"
#include "settings/store.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

TEST(FullDiskSettings, AnUnreadableConfigStaysUntilItsCopyIsWritten) {
  test::TempDir dir;
  const std::string theirs = "{\"mode\": \"on\", oops";
  ASSERT_FALSE(os::write_file(dir / "config.json", theirs, false));
  bool full = true;
  set_disk_check([&](const std::filesystem::path&) -> std::optional<std::string> {
    if (full) return "There is not enough space on the disk.";
    return std::nullopt;
  });
  ConfigStamp stamp;
  std::vector<Toast> toasts;
  const Config config = load_config_at_start(dir.path(), 1'700'000'000, stamp, toasts);
  EXPECT_EQ(config, Config{});
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].title, "Settings file couldn't be read");
  EXPECT_EQ(toasts[0].body,
            "Lidwarden is using its defaults. It couldn't save a copy of your file (write: There is not enough space "
            "on the disk.), so it left config.json as it is");
  EXPECT_EQ(read_file(dir / "config.json"), theirs);
  // A save on the full disk fails without touching it either.
  EXPECT_EQ(write_config(dir.path(), config, stamp), "write: There is not enough space on the disk.");
  EXPECT_EQ(read_file(dir / "config.json"), theirs);
  // With room, the copy comes first, named after the file's own time, then the save.
  full = false;
  EXPECT_EQ(write_config(dir.path(), config, stamp), std::nullopt);
  set_disk_check(nullptr);
  EXPECT_EQ(read_file(dir / "config.json"), config_text(config));
  int copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("config.broken-", 0) == 0) {
      ++copies;
      EXPECT_EQ(read_file(e.path()), theirs) << name;
    }
  }
  EXPECT_EQ(copies, 1);
}

}  // namespace
}  // namespace lw
