#include "os/linux/proc_stat.h"

#include <gtest/gtest.h>

#include <string>

namespace lw::os::linux_proc {
namespace {

// Fields 3 to 22 as the kernel writes them, after the name: state S, ppid 1, flags
// 4194560, utime 7, stime 3, starttime 123456; the others stand in between.
constexpr const char* kFields = "S 1 1234 1234 0 -1 4194560 95 0 0 0 7 3 0 0 20 0 1 0 123456 8650752 250 ";

TEST(ParseStat, ReadsTheFieldsAfterTheLastParenthesisAndTheNameBeforeIt) {
  struct Case {
    std::string text;
    std::string comm;
  };
  const std::string kernel_thread_name(63, 'k');
  const Case cases[] = {
      {std::string("1234 (sleep) ") + kFields + "0 0\n", "sleep"},
      {std::string("77 (odd) (name x) ") + kFields, "odd) (name x"},
      {std::string("5 () ") + kFields, ""},
      {"2 (" + kernel_thread_name + ") " + kFields, kernel_thread_name},
      // Runs of spaces between fields.
      {"9 (a b)  S  1 1234 1234 0 -1 4194560 95 0 0 0 7 3 0 0 20 0 1 0  123456 8", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto fields = parse_stat(c.text);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->comm, c.comm);
    EXPECT_EQ(fields->state, 'S');
    EXPECT_EQ(fields->ppid, 1u);
    EXPECT_EQ(fields->flags, 4194560u);
    EXPECT_EQ(fields->utime, 7u);
    EXPECT_EQ(fields->stime, 3u);
    EXPECT_EQ(fields->start_ticks, 123456u);
  }
}

TEST(ParseStat, RefusesLinesWithoutTheFieldsItReads) {
  const std::string bad[] = {
      "",
      "1234 sleep S 1",                                                     // no name in parentheses
      "1234 (sleep) S 1 1234 1234 0 -1 4194560 95 0 0 0 7 3 0 0 20 0 1 0",  // cut before starttime
      "1234 (sleep) S 1 1234 1234 0 -1 4194560 95 0 0 0 7 3 0 0 20 0 1 0 123456\n",  // starttime runs into the line end
      "1234 (sleep) S x 1234 1234 0 -1 4194560 95 0 0 0 7 3 0 0 20 0 1 0 123456 0",  // ppid no number
      "1234 (sleep) S -1 1234 1234 0 -1 4194560 95 0 0 0 7 3 0 0 20 0 1 0 123456 0",  // ppid negative
      "1234 (sleep) S 4294967296 1 1 0 -1 4194560 95 0 0 0 7 3 0 0 20 0 1 0 123456 0",  // ppid too large
      "1234 (sleep) S 1 1234 1234 0 -1 4194560 95 0 0 0 7x 3 0 0 20 0 1 0 123456 0",  // utime cut short
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_stat(text));
  }
}

}  // namespace
}  // namespace lw::os::linux_proc
