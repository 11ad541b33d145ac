// The Start-menu shortcut with the application user model id, written through the shell's
// own link object (IShellLinkW) and its property store, as Microsoft documents for desktop
// programs that show notifications.
#include "os/shortcut.h"

#include <windows.h>

#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <shobjidl.h>

#include <system_error>

#include "os/win/com_ref.h"
#include "os/win/text.h"
#include "os/win/toast_activator.h"

namespace lw::os {
namespace {

using win::ComRef;

// System.AppUserModel.ID and System.AppUserModel.ToastActivatorCLSID (propkey.h).
constexpr PROPERTYKEY kAppUserModelId = {
    {0x9f4c2855, 0x9f79, 0x4b39, {0xa8, 0xd0, 0xe1, 0xd4, 0x2d, 0xe1, 0xd5, 0xf3}}, 5};
constexpr PROPERTYKEY kToastActivator = {
    {0x9f4c2855, 0x9f79, 0x4b39, {0xa8, 0xd0, 0xe1, 0xd4, 0x2d, 0xe1, 0xd5, 0xf3}}, 26};

std::string failed(const char* step, HRESULT result) {
  return win::step_error(step, static_cast<DWORD>(result));
}

std::wstring braced(const GUID& guid) {
  wchar_t text[40] = {};
  if (::StringFromGUID2(guid, text, 40) == 0) return {};
  return text;
}

// A PROPVARIANT we own, cleared when it goes.
struct Variant {
  PROPVARIANT value{};
  Variant() { ::PropVariantInit(&value); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { ::PropVariantClear(&value); }
};

bool register_click_server(const std::filesystem::path& program) {
  // COM starts the program with "-Embedding" after what this value says.
  const std::wstring command = L"\"" + program.native() + L"\"";
  const std::wstring key = win::toast_activator_server_key();
  return ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, command.c_str(),
                           static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void unregister_click_server() {
  const std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + win::kToastActivatorClassText;
  (void)::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  (void)::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

std::optional<std::string> write_shortcut(const std::filesystem::path& file, const std::string& app_id,
                                          const std::filesystem::path& program) {
  ComRef<IShellLinkW> link;
  HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void());
  if (FAILED(result) || !link) return failed("shortcut", result);
  if (FAILED(result = link->SetPath(program.c_str()))) return failed("shortcut target", result);
  (void)link->SetWorkingDirectory(program.parent_path().c_str());
  (void)link->SetDescription(L"Keeps the laptop awake while AI coding agents work");

  ComRef<IPropertyStore> properties;
  if (FAILED(result = link->QueryInterface(IID_IPropertyStore, properties.put_void())) || !properties) {
    return failed("shortcut properties", result);
  }
  std::wstring id = win::widen(app_id);
  PROPVARIANT id_value{};
  id_value.vt = VT_LPWSTR;
  id_value.pwszVal = id.data();
  if (FAILED(result = properties->SetValue(kAppUserModelId, id_value))) return failed("shortcut app id", result);
  GUID activator = win::kToastActivatorClass;
  PROPVARIANT activator_value{};
  activator_value.vt = VT_CLSID;
  activator_value.puuid = &activator;
  if (FAILED(result = properties->SetValue(kToastActivator, activator_value))) {
    return failed("shortcut activator", result);
  }
  if (FAILED(result = properties->Commit())) return failed("shortcut properties", result);

  ComRef<IPersistFile> saver;
  if (FAILED(result = link->QueryInterface(IID_IPersistFile, saver.put_void())) || !saver) {
    return failed("save shortcut", result);
  }
  if (FAILED(result = saver->Save(file.c_str(), TRUE))) return failed("save shortcut", result);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ensure_app_shortcut(const std::filesystem::path& file, const std::string& app_id,
                                               const std::filesystem::path& program) {
  // Again at every start: the program may have moved since the shortcut was made.
  if (!register_click_server(program)) return std::string("register the notification clicks: ") +
                                              win::system_message(::GetLastError());
  std::error_code ec;
  if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found) {
    if (ec) return "shortcut: " + ec.message();
    return std::nullopt;
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return "shortcut folder: " + ec.message();
  const win::ComScope com;
  if (!com.usable()) return std::string("shortcut: COM is not available on this thread");
  return write_shortcut(file, app_id, program);
}

std::optional<ShortcutInfo> read_app_shortcut(const std::filesystem::path& file) {
  const win::ComScope com;
  if (!com.usable()) return std::nullopt;
  ComRef<IShellLinkW> link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void())) ||
      !link) {
    return std::nullopt;
  }
  ComRef<IPersistFile> loader;
  if (FAILED(link->QueryInterface(IID_IPersistFile, loader.put_void())) || !loader ||
      FAILED(loader->Load(file.c_str(), STGM_READ))) {
    return std::nullopt;
  }
  ShortcutInfo info;
  wchar_t target[MAX_PATH + 1] = {};
  if (SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) info.program = target;
  ComRef<IPropertyStore> properties;
  if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, properties.put_void())) && properties) {
    Variant id;
    if (SUCCEEDED(properties->GetValue(kAppUserModelId, &id.value))) {
      info.app_id = id.value.vt == VT_LPWSTR && id.value.pwszVal != nullptr ? win::narrow(id.value.pwszVal) : "";
    }
    Variant activator;
    if (SUCCEEDED(properties->GetValue(kToastActivator, &activator.value))) {
      info.activator = activator.value.vt == VT_CLSID && activator.value.puuid != nullptr
                           ? win::narrow(braced(*activator.value.puuid))
                           : "";
    }
  }
  return info;
}

bool remove_app_shortcut(const std::filesystem::path& file, const std::string& app_id) {
  unregister_click_server();
  const auto info = read_app_shortcut(file);
  if (!info || (info->app_id && *info->app_id != app_id)) return false;
  return ::DeleteFileW(file.c_str()) != 0;
}

}  // namespace lw::os
