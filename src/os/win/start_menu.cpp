#include "os/start_menu.h"

#include <windows.h>

#include <objidl.h>
#include <propidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstring>
#include <system_error>

#include "os/win/text.h"

namespace lw::os {

// IPropertyStore from its documented table, as older mingw headers may lack it. Outside
// the unnamed namespace: there GCC would see that nothing in this file implements it, take
// every call through it for unreachable and drop the rest of the function.
struct PropertyStore : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(const PROPERTYKEY& key, const PROPVARIANT& value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
};

namespace {

// The documented ids, declared here so that nothing more than ole32 and shell32 is linked.
constexpr CLSID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidShellLinkW = {0x000214f9, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidPersistFile = {0x0000010b, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidPropertyStore = {0x886d8eeb, 0x8cf2, 0x4446, {0x8d, 0x02, 0xcd, 0xba, 0x1d, 0xbd, 0xcf, 0x99}};
constexpr GUID kFolderPrograms = {0xa77f5d77, 0x2e2b, 0x44c3, {0xa6, 0xa2, 0xab, 0xa6, 0x01, 0x05, 0x4a, 0x51}};
// System.AppUserModel.ID
constexpr PROPERTYKEY kAppUserModelId = {{0x9f4c2855, 0x9f79, 0x4b39, {0xa8, 0xd0, 0xe1, 0xd4, 0x2d, 0xe1, 0xd5, 0xf3}}, 5};


// The interface pointer a call hands back through a void**: taken from a void* of its own,
// as writing a T* through a void** would break the aliasing rules the optimiser relies on.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  void* raw = nullptr;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  void** out() { return &raw; }
  bool take(HRESULT hr) {
    if (SUCCEEDED(hr)) p = static_cast<T*>(raw);
    return p != nullptr;
  }
};

std::string failure(const char* what, HRESULT hr) {
  return std::string(what) + ": " + std::system_category().message(static_cast<int>(hr));
}

}  // namespace

std::optional<std::filesystem::path> start_menu_shortcut_path() {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(kFolderPrograms, 0, nullptr, &folder);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(hr) && folder != nullptr) path = std::filesystem::path(folder) / L"Lidwarden.lnk";
  CoTaskMemFree(folder);
  return path;
}

std::optional<std::string> make_start_menu_shortcut(const std::filesystem::path& target, const std::string& app_id) {
  const auto link = start_menu_shortcut_path();
  if (!link) return "can't find the Start menu's folder";
  std::error_code ec;
  std::filesystem::create_directories(link->parent_path(), ec);
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct Uninit {
    bool on;
    ~Uninit() {
      if (on) CoUninitialize();
    }
  } uninit{SUCCEEDED(init)};

  ComPtr<IShellLinkW> shell_link;
  HRESULT hr = CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkW, shell_link.out());
  if (!shell_link.take(hr)) return failure("can't make a shortcut", hr);
  shell_link.p->SetPath(target.c_str());
  shell_link.p->SetWorkingDirectory(target.parent_path().c_str());
  shell_link.p->SetDescription(L"Keeps the laptop awake while AI coding agents work");

  ComPtr<PropertyStore> store;
  hr = shell_link.p->QueryInterface(kIidPropertyStore, store.out());
  if (!store.take(hr)) return failure("can't give the shortcut its id", hr);
  std::wstring id = win::widen(app_id);
  PROPVARIANT value;
  std::memset(&value, 0, sizeof value);
  value.vt = VT_LPWSTR;
  value.pwszVal = id.data();  // SetValue keeps a copy
  hr = store.p->SetValue(kAppUserModelId, value);
  if (SUCCEEDED(hr)) hr = store.p->Commit();
  if (FAILED(hr)) return failure("can't give the shortcut its id", hr);

  ComPtr<IPersistFile> file;
  hr = shell_link.p->QueryInterface(kIidPersistFile, file.out());
  if (file.take(hr)) hr = file.p->Save(link->c_str(), TRUE);
  if (FAILED(hr)) return failure("can't save the shortcut", hr);
  return std::nullopt;
}

}  // namespace lw::os
