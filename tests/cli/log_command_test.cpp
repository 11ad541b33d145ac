// `lidwarden log`: the log as a person reads it at the terminal, the older file first.
#include "cli/log_command.h"

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "log/event_log.h"
#include "os/append_file.h"
#include "support/temp_dir.h"

namespace lw::cli {
namespace {

struct Printed {
  std::string out;
  std::string err;
  Console console{[this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; },
                  [] { return std::optional<std::string>(); }};
};

void add(const std::filesystem::path& file, std::string_view text) { ASSERT_FALSE(os::append_file(file, text)); }

TEST(CliLog, PrintsTheOlderFileFirstAndTheLastLinesAskedFor) {
  test::TempDir dir;
  add(dir / kOldLogFile, "1 old\n2 old\n");
  add(dir / kLogFile, "3 new\n4 new \x1b]0;title\x07\n5 unfinished");
  const auto never = [] { return false; };
  const struct {
    std::optional<std::size_t> last;
    const char* out;
  } cases[] = {
      {std::nullopt, "1 old\n2 old\n3 new\n4 new ]0;title\n5 unfinished\n"},
      {3, "3 new\n4 new ]0;title\n5 unfinished\n"},
      {4, "2 old\n3 new\n4 new ]0;title\n5 unfinished\n"},
      {99, "1 old\n2 old\n3 new\n4 new ]0;title\n5 unfinished\n"},
      {1, "5 unfinished\n"},
      {0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last ? std::to_string(*c.last) : "all");
    Printed p;
    EXPECT_EQ(run_log(dir.path(), c.last, false, p.console, never), kExitOk);
    EXPECT_EQ(p.out, c.out);
  }
}

TEST(CliLog, WithoutALogSaysWhereItWouldBe) {
  test::TempDir dir;
  Printed p;
  EXPECT_EQ(run_log(dir.path(), std::nullopt, false, p.console, [] { return false; }), kExitNoApp);
  EXPECT_EQ(p.out, "");
  EXPECT_NE(p.err.find("there is no log yet in"), std::string::npos) << p.err;
}

TEST(CliLog, FollowingPrintsNewLinesAlsoAcrossANewFile) {
  test::TempDir dir;
  add(dir / kLogFile, "first\n");
  int looks = 0;
  const auto meanwhile = [&] {
    switch (++looks) {
      case 1: add(dir / kLogFile, "second\nhalf"); break;
      case 2: add(dir / kLogFile, " done\n"); break;
      case 3:
        // The app starts a new file: the old one's last lines are still read.
        add(dir / kLogFile, "before the cut\n");
        std::filesystem::rename(dir / kLogFile, dir / kOldLogFile);
        add(dir / kLogFile, "after\n");
        break;
      default: return false;
    }
    return true;
  };
  Printed p;
  EXPECT_EQ(run_log(dir.path(), 1, true, p.console, meanwhile), kExitOk);
  EXPECT_EQ(p.out, "first\nsecond\nhalf done\nbefore the cut\nafter\n");
}

}  // namespace
}  // namespace lw::cli
