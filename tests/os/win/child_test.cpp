// Starting programs: what the child receives (arguments, environment), what comes back
// (output, exit code), and ending it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "os/os.h"
#include "os/win/child_helper.h"
#include "os/win/command_line.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

TEST(WinCommandLine, QuotesOnlyWhatTheRuntimeWouldSplitOrUnescape) {
  const struct {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"(C:\dir\)"},           // no quoting, so nothing to escape
      {R"(C:\my dir\)", R"("C:\my dir\\")"},  // the closing quote must stay a quote
      {R"(a\"b)", R"("a\\\"b")"},             // backslash and quote each escaped
      {R"(a\\b c)", R"("a\\b c")"},           // backslashes not before a quote stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(os::win::quote_argument(c.arg), c.quoted);
  }
}

TEST(WinChild, ArgumentsArriveAsTheyWereGiven) {
  const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      R"(say "hi")",
      R"(C:\my dir\)",
      R"(back\\"slash)",
      R"(trailing\)",
      "\t",
      R"({"json": [1, 2]})",
      "100% a^b&c|d<e>",
  };
  auto child = test::start_helper("args", args, {{"LIDWARDEN_TEST_EXIT", "7"}});
  ASSERT_TRUE(child);
  ASSERT_EQ(child->wait(60s), 7);
  EXPECT_EQ(test::records_of(child->output()), args);
}

TEST(WinChild, AnExitCodeThatLooksLikeStillRunningIsStillAnExit) {
  // 259 is what GetExitCodeProcess also says of a running process.
  auto child = test::start_helper("args", {}, {{"LIDWARDEN_TEST_EXIT", "259"}});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(60s), 259);
}

TEST(WinChildEnvironment, ChangesMatchNamesIgnoringCaseAndComeOutSorted) {
  const std::vector<std::wstring> current = {L"b=2", L"Path=C:\\x", L"=C:=C:\\work", L"a=1", L"keep=="};
  const os::win::EnvChanges changes = {{"PATH", "D:\\y"}, {"B", std::nullopt}, {"new", ""}, {"A", "one"}};
  EXPECT_EQ(os::win::child_environment(current, changes),
            (std::vector<std::wstring>{L"=C:=C:\\work", L"A=one", L"keep==", L"new=", L"PATH=D:\\y"}));
  EXPECT_EQ(os::win::environment_block({L"A=1", L"b="}), std::wstring(L"A=1\0b=\0\0", 8));
  EXPECT_EQ(os::win::environment_block({}), std::wstring(2, L'\0'));
}

TEST(WinChildEnvironment, TheChildSeesSetEmptyRemovedAndUnicodeValues) {
  // windir is set in every Windows process; removing it with another spelling shows that
  // names match as Windows matches them.
  ASSERT_TRUE(os::real_env("windir"));
  auto child = test::start_helper("env", {"LW_SET", "LW_EMPTY", "LW_UTF8", "windir", "LW_NEVER_SET"},
                                  {{"LW_SET", "a b=c"},
                                   {"LW_EMPTY", ""},
                                   {"LW_UTF8", "caf\xc3\xa9 \xe2\x9c\x93"},
                                   {"WINDIR", std::nullopt}});
  ASSERT_TRUE(child);
  ASSERT_EQ(child->wait(60s), 0);
  EXPECT_EQ(test::records_of(child->output()),
            (std::vector<std::string>{"LW_SET=a b=c", "LW_EMPTY=", "LW_UTF8=caf\xc3\xa9 \xe2\x9c\x93",
                                      "windir unset", "LW_NEVER_SET unset"}));
}

TEST(WinChild, AProgramThatIsNotThereIsAnErrorNotAChild) {
  test::TempDir dir;
  const auto program = dir / "missing.exe";
  os::Launch launch;
  launch.program = program;
  std::string error;
  EXPECT_EQ(os::start_child(launch, &error), nullptr);
  const std::string prefix =
      "start " + std::string(reinterpret_cast<const char*>(program.u8string().c_str())) + ": ";
  EXPECT_EQ(error.substr(0, prefix.size()), prefix);
  EXPECT_GT(error.size(), prefix.size());
}

TEST(WinChild, KilledChildEndsAndNoLongerCountsAsRunning) {
  auto child = test::start_helper("sleep");
  ASSERT_TRUE(child);
  const auto start = os::real_running_start(child->pid());
  ASSERT_TRUE(start);
  EXPECT_NE(*start, 0u);
  EXPECT_EQ(os::real_running_start(child->pid()), start);
  EXPECT_EQ(child->wait(0ms), std::nullopt);

  child->kill();
  ASSERT_TRUE(child->wait(30s).has_value());
  // Our handle keeps the ended process openable; its exit code still tells.
  EXPECT_EQ(os::real_running_start(child->pid()), std::nullopt);
  const std::uint32_t pid = child->pid();
  child.reset();
  EXPECT_EQ(os::real_running_start(pid), std::nullopt);
}

// Notepad and Explorer come from the system's folders: a copy planted in the current
// folder (or beside the program) is never the one started.
TEST(WinChild, BareProgramNamesComeFromTheSystemFoldersOnly) {
  wchar_t system[MAX_PATH + 1] = {};
  wchar_t windows[MAX_PATH + 1] = {};
  ASSERT_NE(::GetSystemDirectoryW(system, MAX_PATH + 1), 0u);
  ASSERT_NE(::GetWindowsDirectoryW(windows, MAX_PATH + 1), 0u);
  for (const char* name : {"notepad.exe", "explorer.exe"}) {
    SCOPED_TRACE(name);
    const auto found = os::win::system_program(name);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->parent_path() == std::filesystem::path(system) ||
                found->parent_path() == std::filesystem::path(windows));
    EXPECT_EQ(found->filename(), name);
  }
  test::TempDir dir;
  std::ofstream(dir / "lidwarden-planted.exe") << "MZ";
  wchar_t before[MAX_PATH + 1] = {};
  ::GetCurrentDirectoryW(MAX_PATH + 1, before);
  ASSERT_TRUE(::SetCurrentDirectoryW(dir.path().c_str()));
  EXPECT_EQ(os::win::system_program("lidwarden-planted.exe"), std::nullopt);
  ::SetCurrentDirectoryW(before);
  EXPECT_EQ(os::win::system_program(dir / "lidwarden-planted.exe"), dir / "lidwarden-planted.exe");
}

}  // namespace
}  // namespace lw
