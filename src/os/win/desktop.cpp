// HKEY_CURRENT_USER values and desktop notifications on Windows.
#include "os/win/desktop.h"

#include <windows.h>

#include "os/win/handle.h"
#include "os/win/text.h"
#include "os/win/toast.h"
#include "os/win/toast_activator.h"

namespace lw::os::win {
namespace {

class WinRegistry : public Registry {
 public:
  bool set_string(const std::string& key, const std::string& name, const std::string& value) override {
    HKEY raw = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, widen(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                          nullptr, &raw, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const RegKey k(raw);
    const std::wstring data = widen(value);
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(k.get(), widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            bytes) == ERROR_SUCCESS;
  }

  std::optional<std::string> get_string(const std::string& key, const std::string& name) override {
    // RRF_NOEXPAND keeps an expandable value as stored.
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD bytes = 0;
    const std::wstring wkey = widen(key);
    const std::wstring wname = widen(name);
    if (::RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), wname.c_str(), flags, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), wname.c_str(), flags, nullptr, data.data(), &bytes) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    data.resize(wcsnlen(data.c_str(), data.size()));
    return narrow(data);
  }

  bool delete_value(const std::string& key, const std::string& name) override {
    HKEY raw = nullptr;
    const LSTATUS opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, widen(key).c_str(), 0, KEY_SET_VALUE, &raw);
    if (opened == ERROR_FILE_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) return false;
    const RegKey k(raw);
    const LSTATUS deleted = ::RegDeleteValueW(k.get(), widen(name).c_str());
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
  }
};

class WinNotifier : public Notifier {
 public:
  // The picture is the one registered with the application id (its IconUri value), so
  // the icon path is not needed here.
  bool show(const std::string& app_id, const std::string& title, const std::string& body,
            const std::filesystem::path&) override {
    // Clicks on the toast go to our activator (toast_activator.h), also for a toast shown
    // through the id's registration alone, before any shortcut names the activator.
    const std::wstring key = L"Software\\Classes\\AppUserModelId\\" + widen(app_id);
    const std::wstring activator = kToastActivatorClassText;
    (void)::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"CustomActivator", REG_SZ, activator.c_str(),
                            static_cast<DWORD>((activator.size() + 1) * sizeof(wchar_t)));
    return show_toast(app_id, title, body);
  }
};

}  // namespace

std::unique_ptr<Registry> make_win_registry() { return std::make_unique<WinRegistry>(); }
std::unique_ptr<Notifier> make_win_notifier() { return std::make_unique<WinNotifier>(); }

}  // namespace lw::os::win
