// lidwarden.log as the person reads it: one line per event, on the program's clock, with
// nothing a terminal would act on, and never more than its cap plus one older file.
#include "log/event_log.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/formats.h"
#include "common/json_file.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  EXPECT_EQ(from, text.size()) << "the last line is unfinished";
  return lines;
}

TEST(EventLog, EachLineIsTheLocalTimeAndTheTextWithoutControlCharacters) {
  test::TempDir dir;
  std::int64_t now = 1'700'000'000;
  EventLog log(dir.path(), [&now] { return now; }, "Watchdog: ");
  log.note("Keeping the laptop awake: \x1b[2Jbuild\r\nnext \xc2\x9b" "31m");
  now += 61;
  log.note("second");
  EXPECT_EQ(read_file(dir / kLogFile),
            local_moment_text(1'700'000'000) + "  Watchdog: Keeping the laptop awake: [2Jbuildnext 31m\n" +
                local_moment_text(1'700'000'061) + "  Watchdog: second\n");
  // A log without a folder writes nothing anywhere.
  EventLog none;
  none.note("nothing");
}

TEST(EventLog, AFloodKeepsTheFileUnderItsCapAndOneOlderFile) {
  test::TempDir dir;
  EventLog log(dir.path(), [] { return std::int64_t{1'700'000'000}; });
  const std::string padding(400, 'x');
  const int count = 6000;  // about two and a half times the cap
  for (int i = 0; i < count; ++i) log.note(fmt::format("event {:05} {}", i, padding));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kLogFile, kOldLogFile}));
  EXPECT_LE(std::filesystem::file_size(dir / kLogFile), kLogCapBytes);
  EXPECT_LE(std::filesystem::file_size(dir / kOldLogFile), kLogCapBytes);
  // Whole lines on both sides of the cut, and none lost between the two files.
  const auto older = lines_of(read_file(dir / kOldLogFile).value_or(""));
  const auto current = lines_of(read_file(dir / kLogFile).value_or(""));
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(current.empty());
  const auto number = [](const std::string& line) { return std::stoi(line.substr(line.find("event ") + 6, 5)); };
  EXPECT_EQ(number(older.back()) + 1, number(current.front()));
  EXPECT_EQ(number(current.back()), count - 1);
  // Together they keep at least the last mebibyte of events.
  EXPECT_GE((older.size() + current.size()) * (padding.size() + 40), kLogCapBytes);
}

}  // namespace
}  // namespace lw
