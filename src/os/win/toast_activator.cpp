#include "os/win/toast_activator.h"

#include <objbase.h>

#include <mutex>
#include <utility>

namespace lw::os::win {
namespace {

// What a click does, for the one activator this process offers at a time.
std::mutex g_clicked_mutex;
std::function<void()> g_clicked;

// Both objects live as long as the process: COM may hold references past the revoke, so
// nothing is ever deleted and the counts are only kept for the interface's sake.
class Callback final : public NotificationActivationCallback {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == kIidNotificationActivationCallback) {
      *out = static_cast<NotificationActivationCallback*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // The toast carries no buttons or inputs: any click on it means "show me the menu".
  HRESULT STDMETHODCALLTYPE Activate(LPCWSTR, LPCWSTR, const NotificationUserInputData*, ULONG) override {
    std::function<void()> clicked;
    {
      std::lock_guard lock(g_clicked_mutex);
      clicked = g_clicked;
    }
    if (clicked) clicked();
    return S_OK;
  }
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return callback_.QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  Callback callback_;
};

Factory g_factory;

}  // namespace

std::wstring toast_activator_server_key() {
  return std::wstring(L"Software\\Classes\\CLSID\\") + kToastActivatorClassText + L"\\LocalServer32";
}

ToastActivator::ToastActivator(std::function<void()> clicked) {
  {
    std::lock_guard lock(g_clicked_mutex);
    g_clicked = std::move(clicked);
  }
  if (FAILED(::CoRegisterClassObject(kToastActivatorClass, &g_factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie_))) {
    cookie_ = 0;
  }
}

ToastActivator::~ToastActivator() {
  if (cookie_ != 0) ::CoRevokeClassObject(cookie_);
  std::lock_guard lock(g_clicked_mutex);
  g_clicked = nullptr;
}

}  // namespace lw::os::win
