// Files on the real system: exact bytes written, replacing moves, exclusive locks, and the
// error texts people see.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "os/os.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

std::optional<std::string> bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The part after "<step>: ", which must be a sentence rather than nothing or a bare code.
void expect_step_error(const std::optional<std::string>& error, const std::string& step) {
  ASSERT_TRUE(error);
  EXPECT_EQ(error->substr(0, step.size() + 2), step + ": ") << *error;
  EXPECT_GT(error->size(), step.size() + 2) << *error;
  EXPECT_NE(error->back(), '\n') << *error;
}

class WinFiles : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(WinFiles, WriteThenReplaceKeepsTheExactBytes) {
  std::string large;
  for (int i = 0; i < (1 << 20) + 7; ++i) large += static_cast<char>(i % 251);
  const struct {
    const char* name;
    std::string content;
    bool flush;
  } cases[] = {
      {"empty", "", true},
      {"line ends untouched", "one\r\ntwo\nthree\r", false},
      {"NUL and high bytes", std::string("a\0b\xff\xfe", 5), true},
      {"over a megabyte", large, false},
  };
  const auto target = dir.path() / std::filesystem::path(u8"caf\u00e9 target.json");
  ASSERT_FALSE(os::write_file(target, "the old content, longer than some new ones", false));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto temp = dir / "target.tmp";
    EXPECT_EQ(os::write_file(temp, c.content, c.flush), std::nullopt);
    EXPECT_EQ(bytes_of(temp), c.content);
    EXPECT_EQ(os::replace_file(temp, target), std::nullopt);
    EXPECT_EQ(bytes_of(target), c.content);
    EXPECT_FALSE(std::filesystem::exists(temp));
  }
}

TEST_F(WinFiles, FailuresNameTheStep) {
  expect_step_error(os::write_file(dir / "no such folder" / "file", "x", true), "create");
  expect_step_error(os::replace_file(dir / "never written", dir / "target"), "rename");
}

TEST_F(WinFiles, ALockRefusesASecondUntilReleased) {
  const auto path = dir / "tray.lock";
  auto first = os::try_lock_file(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(os::try_lock_file(path), nullptr);
  first.reset();
  EXPECT_NE(os::try_lock_file(path), nullptr);
  EXPECT_EQ(os::try_lock_file(dir / "no such folder" / "tray.lock"), nullptr);
}

}  // namespace
}  // namespace lw
