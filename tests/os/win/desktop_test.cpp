// Registry values and toasts through the real calls. Wine keeps a real registry but has no
// toasts, so there a notification must simply come back refused.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <thread>

#include "os/win/desktop.h"
#include "os/win/toast.h"
#include "tests/os/win/under_wine.h"

namespace lw {
namespace {

constexpr const wchar_t* kTestRoot = L"Software\\LidwardenTest";
const std::string kKey = "Software\\LidwardenTest\\AppUserModelId\\Lidwarden.Test";

class WinRegistry : public ::testing::Test {
 protected:
  void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kTestRoot); }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kTestRoot); }

  // The type Windows itself reports for a value, as the shell would see it.
  static DWORD stored_type(const wchar_t* key, const wchar_t* name) {
    DWORD type = REG_NONE;
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &type, nullptr, nullptr) != ERROR_SUCCESS) {
      return REG_NONE;
    }
    return type;
  }

  std::unique_ptr<os::Registry> registry = os::win::make_win_registry();
};

TEST_F(WinRegistry, WritesCreateTheKeyAndReadBackExactly) {
  EXPECT_EQ(registry->get_string(kKey, "DisplayName"), std::nullopt);
  const std::string name = "Lidwarden \xc2\xb7 \xc3\xa9";  // Lidwarden · é
  const std::string icon = "C:\\Users\\Zo\xc3\xab\\AppData\\Roaming\\Lidwarden\\icon.png";
  ASSERT_TRUE(registry->set_string(kKey, "DisplayName", name));
  ASSERT_TRUE(registry->set_string(kKey, "IconUri", icon));
  ASSERT_TRUE(registry->set_string(kKey, "Empty", ""));
  EXPECT_EQ(registry->get_string(kKey, "DisplayName"), name);
  EXPECT_EQ(registry->get_string(kKey, "IconUri"), icon);
  EXPECT_EQ(registry->get_string(kKey, "Empty"), "");
  EXPECT_EQ(stored_type(L"Software\\LidwardenTest\\AppUserModelId\\Lidwarden.Test", L"DisplayName"), DWORD{REG_SZ});

  // Rewritten before every notification: the last value wins.
  ASSERT_TRUE(registry->set_string(kKey, "DisplayName", "Lidwarden"));
  EXPECT_EQ(registry->get_string(kKey, "DisplayName"), "Lidwarden");
  // Key paths and value names compare without regard to case.
  EXPECT_EQ(registry->get_string("SOFTWARE\\lidwardentest\\appusermodelid\\LIDWARDEN.TEST", "displayname"),
            "Lidwarden");
}

TEST_F(WinRegistry, ValuesOfAnotherTypeAreNotStrings) {
  const DWORD number = 7;
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\LidwardenTest\\AppUserModelId\\Lidwarden.Test",
                              L"Count", REG_DWORD, &number, sizeof(number)),
            ERROR_SUCCESS);
  EXPECT_EQ(registry->get_string(kKey, "Count"), std::nullopt);
}

TEST_F(WinRegistry, DeletingLeavesTheValueGoneEvenWhenItNeverExisted) {
  ASSERT_TRUE(registry->set_string(kKey, "DisplayName", "Lidwarden"));
  ASSERT_TRUE(registry->set_string(kKey, "IconUri", "icon.png"));
  EXPECT_TRUE(registry->delete_value(kKey, "displayNAME"));
  EXPECT_EQ(registry->get_string(kKey, "DisplayName"), std::nullopt);
  EXPECT_EQ(registry->get_string(kKey, "IconUri"), "icon.png") << "only the named value goes";
  EXPECT_TRUE(registry->delete_value(kKey, "DisplayName")) << "a missing value";
  EXPECT_TRUE(registry->delete_value(kKey + "\\Missing", "DisplayName")) << "a missing key";
}

TEST(WinToast, DocumentCarriesTitleAndBodyAsText) {
  EXPECT_EQ(os::win::toast_xml("Approve everything", "claude \"<fix>\" & Bob's\tlist\x01"),
            "<toast><visual><binding template=\"ToastGeneric\"><text>Approve everything</text>"
            "<text>claude &quot;&lt;fix&gt;&quot; &amp; Bob&apos;s\tlist</text></binding></visual></toast>");
  EXPECT_EQ(os::win::toast_xml("", ""),
            "<toast><visual><binding template=\"ToastGeneric\"><text></text><text></text></binding></visual></toast>");
}

using test::under_wine;

TEST(WinToast, AnEmptyApplicationIdIsRefused) {
  auto notifier = os::win::make_win_notifier();
  EXPECT_FALSE(notifier->show("", "Title", "Body", {}));
}

TEST(WinToast, WithoutToastsShowingIsRefusedOnAnyThread) {
  if (!under_wine()) GTEST_SKIP() << "on Windows this would put a real toast on the desktop";
  auto notifier = os::win::make_win_notifier();
  // Twice on one thread: entering and leaving the runtime must balance.
  EXPECT_FALSE(notifier->show("Lidwarden.App", "Phone control", "On", "C:\\icon.png"));
  EXPECT_FALSE(notifier->show("Lidwarden.App", "Phone control", "Off", "C:\\icon.png"));
  // A thread already in a single-threaded apartment.
  bool shown = true;
  std::thread sta([&] {
    const HRESULT entered = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    shown = notifier->show("Lidwarden.App", "Phone control", "On", {});
    if (SUCCEEDED(entered)) ::CoUninitialize();
  });
  sta.join();
  EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace lw
