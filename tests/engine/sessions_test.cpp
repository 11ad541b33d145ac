#include "engine/sessions.h"

#include <cmath>
#include <ctime>
#include <random>

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "os/file_writes.h"
#include "support/mutate.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

// A local wall-clock moment in December 2026, as unix seconds.
std::uint64_t local(int day, int hour, int minute, int second = 0) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return static_cast<std::uint64_t>(std::mktime(&t));
}

// Starts a session at `start`, lets `edit` act on it, and ends it at `end`.
template <typename Edit>
std::optional<Toast> run_session(Stats& stats, std::uint64_t start, std::uint64_t end, std::optional<std::string> agent,
                                 std::optional<std::uint32_t> start_percent, std::optional<std::uint32_t> end_percent,
                                 Edit edit) {
  std::optional<SessionInProgress> session = start_session(start, std::move(agent), start_percent);
  edit(session);
  const auto toast = end_session(session, stats, end, end_percent);
  EXPECT_FALSE(session.has_value());  // gone in every case
  return toast;
}
auto no_edit = [](std::optional<SessionInProgress>&) {};

TEST(Sessions, UnderHalfAMinuteRecordsNothing) {
  Stats stats;
  const std::uint64_t start = local(10, 9, 0);
  EXPECT_FALSE(run_session(stats, start, start + 29, "Claude Code", 80, 79, no_edit));
  EXPECT_TRUE(stats.sessions.empty());
  const auto toast = run_session(stats, start, start + 30, "Claude Code", 80, 79, no_edit);
  ASSERT_TRUE(toast);
  EXPECT_EQ(*toast, (Toast{"While the lid was closed", "Claude Code · Stayed awake under 1 min · used 1%"}));
  ASSERT_EQ(stats.sessions.size(), 1u);
  EXPECT_EQ(stats.sessions[0], (SessionRecord{start, 0.5, 80, 79, "Claude Code", false}));
}

TEST(Sessions, SleepAskedThenWokeCountsUpToTheRequest) {
  Stats stats;
  const std::uint64_t start = local(10, 21, 40);
  const std::uint64_t asked = local(10, 23, 10);
  const auto toast = run_session(stats, start, local(11, 7, 0), std::nullopt, 80, 55, [&](auto& session) {
    session_sleep_asked(session, asked, 62);
    session_woke(session);
    session_woke(session);  // a second wake changes nothing
  });
  ASSERT_TRUE(toast);
  // The percent when sleep was asked stands, not the one at the end.
  EXPECT_EQ(toast->body, "Ran 1 h 30 min, then slept · used 18%");
  EXPECT_EQ(stats.sessions.at(0), (SessionRecord{start, 90.0, 80, 62, std::nullopt, true}));

  // Asked, but the laptop never slept before the lid opened.
  const auto awake = run_session(stats, start, local(10, 23, 40), "Codex", 50, 40,
                                 [&](auto& session) { session_sleep_asked(session, asked, std::nullopt); });
  ASSERT_TRUE(awake);
  EXPECT_EQ(awake->body, "Codex · Ran 2 h, then Lidwarden asked it to sleep · used 10%");
  EXPECT_FALSE(stats.sessions.at(1).slept);
  EXPECT_EQ(stats.sessions.at(1).closed_minutes, 120.0);

  // A wake without a sleep request is not a sleep.
  const auto plain = run_session(stats, start, start + 600, std::nullopt, 60, 70,
                                 [](auto& session) { session_woke(session); });
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "Stayed awake 10 min");  // charging: no usage
}

TEST(Sessions, TheHistoryKeepsTheLast400) {
  Stats stats;
  for (std::uint64_t i = 0; i < 401; ++i) {
    ASSERT_TRUE(run_session(stats, 1'000'000 + i * 1000, 1'000'000 + i * 1000 + 60, std::nullopt, std::nullopt,
                            std::nullopt, no_edit));
  }
  ASSERT_EQ(stats.sessions.size(), 400u);
  EXPECT_EQ(stats.sessions.front().date, 1'001'000u);
  EXPECT_EQ(stats.sessions.back().date, 1'400'000u);
}

TEST(Sessions, MenuRowsNewestFirst) {
  Stats stats;
  stats.sessions = {
      SessionRecord{local(1, 8, 0), 30, std::nullopt, std::nullopt, std::nullopt, false},  // drops out: sixth
      SessionRecord{local(7, 22, 15), 95, 80, 62, "Claude Code", true},
      SessionRecord{local(9, 23, 50), 45, 40, 50, std::nullopt, false},
      SessionRecord{local(10, 9, 5), 0.2, 90, 90, std::nullopt, false},
      SessionRecord{local(11, 7, 30), 60, std::nullopt, 50, std::nullopt, true},
      SessionRecord{local(10, 12, 0), std::nan(""), std::nullopt, std::nullopt, std::nullopt, false},
  };
  const std::vector<std::string> expected = {
      "Today 12:00 · – closed",
      "07:30 · 1 h closed · then slept",  // a date after today: the bare time
      "Today 09:05 · under 1 min closed · used 0%",
      "Yesterday 23:50 · 45 min closed",
      "3 days ago · 1 h 35 min closed · used 18% · then slept",
  };
  EXPECT_EQ(recent_session_rows(stats, static_cast<std::int64_t>(local(10, 18, 0))), expected);
  EXPECT_TRUE(recent_session_rows(Stats{}, 0).empty());
}

TEST(StatsFile, ExactFormAndTolerantReading) {
  Stats stats;
  stats.sessions = {SessionRecord{1700000000, 42.5, 80, 62, "Claude Code", true},
                    SessionRecord{1700090000, std::nan(""), std::nullopt, std::nullopt, std::nullopt, false}};
  const std::string text = stats_text(stats);
  EXPECT_EQ(text,
            "{\n  \"sessions\": [\n    {\n      \"date\": 1700000000,\n      \"closed_minutes\": 42.5,\n"
            "      \"start_percent\": 80,\n      \"end_percent\": 62,\n      \"agent\": \"Claude Code\",\n"
            "      \"slept\": true\n    },\n    {\n      \"date\": 1700090000,\n      \"closed_minutes\": null,\n"
            "      \"start_percent\": null,\n      \"end_percent\": null,\n      \"agent\": null,\n"
            "      \"slept\": false\n    }\n  ]\n}");
  const Stats back = read_stats(text);
  ASSERT_EQ(back.sessions.size(), 2u);
  EXPECT_EQ(back.sessions[0], stats.sessions[0]);
  EXPECT_TRUE(std::isnan(back.sessions[1].closed_minutes));

  EXPECT_EQ(read_stats(R"({"sessions":[[1700000000,42.5,80,62,"Claude Code",true]]})").sessions.at(0),
            stats.sessions[0]);
  EXPECT_EQ(read_stats(R"({"sessions":[{"date":5,"closed_minutes":1,"slept":false}]})").sessions.at(0),
            (SessionRecord{5, 1.0, std::nullopt, std::nullopt, std::nullopt, false}));

  // One session that is not one is left out; the others stay. Text that is no history
  // at all gives none.
  const std::string good = R"({"date":7,"closed_minutes":2,"slept":true})";
  const SessionRecord kept{7, 2.0, std::nullopt, std::nullopt, std::nullopt, true};
  for (const char* bad : {R"({"date":5,"slept":false})", R"({"closed_minutes":1,"slept":false})",
                          R"({"date":5,"closed_minutes":1})", R"({"date":-5,"closed_minutes":1,"slept":false})",
                          R"({"date":5,"closed_minutes":1,"slept":false,"start_percent":4294967296})",
                          R"({"date":5,"closed_minutes":"1","slept":false})",
                          R"({"date":5,"closed_minutes":1,"slept":false,"agent":3})", R"([5,1,null,null,null])",
                          R"("x")"}) {
    SCOPED_TRACE(bad);
    bool whole = true;
    const Stats read = read_stats(R"({"sessions":[)" + good + "," + bad + "," + good + "]}", &whole);
    EXPECT_EQ(read.sessions, (std::vector<SessionRecord>{kept, kept}));
    EXPECT_FALSE(whole);
  }
  // A member given twice: read as far as it goes, not as a whole.
  bool whole = true;
  EXPECT_EQ(read_stats(R"({"sessions":[{"date":7,"date":7,"closed_minutes":2,"slept":true}]})", &whole).sessions,
            std::vector<SessionRecord>{kept});
  EXPECT_FALSE(whole);
  for (const char* bad : {R"({})", R"({"sessions":{}})", "[", "", "null", R"({"sessions":[)" "{}" ",]}"}) {
    SCOPED_TRACE(bad);
    whole = true;
    EXPECT_TRUE(read_stats(bad, &whole).sessions.empty());
    EXPECT_FALSE(whole);
  }
  whole = false;
  EXPECT_EQ(read_stats(R"({"sessions":[)" + good + "]}", &whole).sessions.size(), 1u);
  EXPECT_TRUE(whole);
}

// The history a flaw would have cost: the next save keeps the file as found, beside the
// new one, instead of writing over what could not be read.
TEST(StatsFile, AFileNotReadInFullIsSetAsideByTheNextSave) {
  const std::string good = R"({"date":7,"closed_minutes":2,"slept":true})";
  const std::string damaged[] = {
      R"({"sessions":[)" + good + "," + good + ",]}",                                          // trailing comma
      R"({"sessions":[)" + good + R"(,{"date":8,"date":9,"closed_minutes":2,"slept":true}]})",  // given twice
      R"({"sessions":[)" + good + R"(,{"date":8,"closed_minutes":"2","slept":true}]})",         // wrong type
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    test::TempDir dir;
    ASSERT_FALSE(os::write_file(dir / kStatsFile, text, false));
    Stats stats = load_stats(dir.path());
    stats.sessions.push_back(SessionRecord{100, 5.0, 90, 80, "Codex", false});
    ASSERT_FALSE(save_stats(dir.path(), stats));
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("stats.broken-") && name.ends_with(".json")) copies.push_back(name);
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(dir / copies[0]), text);
    EXPECT_EQ(read_file(dir / kStatsFile), stats_text(stats));
    // The copy is made once: later saves write the history alone.
    ASSERT_FALSE(save_stats(dir.path(), stats));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 2u);
  }
  // A readable history, or none, is simply written.
  test::TempDir dir;
  Stats stats = load_stats(dir.path());
  stats.sessions.push_back(SessionRecord{100, 5.0, 90, 80, "Codex", false});
  ASSERT_FALSE(save_stats(dir.path(), stats));
  Stats again = load_stats(dir.path());
  EXPECT_EQ(again.sessions, stats.sessions);
  EXPECT_FALSE(again.disk.unreadable);
}

TEST(StatsFile, FuzzedFilesNeverCrash) {
  Stats stats;
  stats.sessions = {SessionRecord{1700000000, 42.5, 80, 62, "Claude Code", true}};
  const std::string base = stats_text(stats);
  std::mt19937 rng(17);
  const std::string pieces[] = {"null", "-1", "1e400", "18446744073709551616", "4294967296", "\"x\"", "[]",
                                "{}", "true", "0.5", "-0", "[[[[", "\xff", "NaN"};
  for (int i = 0; i < 3000; ++i) {
    const std::string text = test::mutated(base, rng, pieces);
    const Stats read = read_stats(text);
    // What is read writes back and reads again the same.
    const Stats again = read_stats(stats_text(read));
    ASSERT_EQ(again.sessions.size(), read.sessions.size()) << text;
  }
}

}  // namespace
}  // namespace lw
