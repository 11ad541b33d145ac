// One tray application per logon. The real mutex name would stay taken for the rest of
// the test process, so these use a name of their own; the end-to-end test covers the
// real one across processes.
#include "os/win/instance.h"

#include <gtest/gtest.h>

#include "os/os.h"

namespace lw {
namespace {

std::wstring test_name(const char* which) {
  return L"Local\\LidwardenTest-" + std::to_wstring(os::current_process_id()) + L"-" +
         std::wstring(which, which + std::char_traits<char>::length(which));
}

TEST(WinSingleInstance, TheSecondHolderOfANameIsRefused) {
  os::win::MutexInstance first(test_name("a"));
  os::win::MutexInstance second(test_name("a"));
  os::win::MutexInstance other(test_name("b"));
  EXPECT_TRUE(first.acquire({}));
  EXPECT_FALSE(second.acquire({}));
  EXPECT_TRUE(other.acquire({}));
}

}  // namespace
}  // namespace lw
