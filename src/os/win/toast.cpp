#include "os/win/toast.h"

#include <windows.h>

#include <unknwn.h>

#include <cstdint>

#include "common/xml_text.h"
#include "os/win/com_ref.h"
#include "os/win/dynamic_api.h"
#include "os/win/text.h"
#include "os/win/winrt_types.h"

namespace lw::os::win {
namespace {

using namespace winrt;

constexpr int kRoInitMultithreaded = 1;

// ---- combase.dll, looked up at run time ----

using RoInitializeFn = HRESULT(WINAPI*)(int type);
using RoUninitializeFn = void(WINAPI*)();
using RoGetActivationFactoryFn = HRESULT(WINAPI*)(Hstring class_id, REFIID iid, void** factory);
using RoActivateInstanceFn = HRESULT(WINAPI*)(Hstring class_id, Inspectable** instance);
using WindowsCreateStringFn = HRESULT(WINAPI*)(const wchar_t* text, UINT32 length, Hstring* string);
using WindowsDeleteStringFn = HRESULT(WINAPI*)(Hstring string);

struct Runtime {
  RoInitializeFn initialize = nullptr;
  RoUninitializeFn uninitialize = nullptr;
  RoGetActivationFactoryFn get_activation_factory = nullptr;
  RoActivateInstanceFn activate_instance = nullptr;
  WindowsCreateStringFn create_string = nullptr;
  WindowsDeleteStringFn delete_string = nullptr;

  bool complete() const {
    return initialize && uninitialize && get_activation_factory && activate_instance && create_string &&
           delete_string;
  }
};

Runtime load_runtime() {
  constexpr const wchar_t* kModule = L"combase.dll";
  // ole32 normally has it loaded already; it stays loaded for the life of the process.
  if (::GetModuleHandleW(kModule) == nullptr &&
      ::LoadLibraryExW(kModule, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) == nullptr) {
    return {};
  }
  Runtime rt;
  rt.initialize = load_function<RoInitializeFn>(kModule, "RoInitialize");
  rt.uninitialize = load_function<RoUninitializeFn>(kModule, "RoUninitialize");
  rt.get_activation_factory = load_function<RoGetActivationFactoryFn>(kModule, "RoGetActivationFactory");
  rt.activate_instance = load_function<RoActivateInstanceFn>(kModule, "RoActivateInstance");
  rt.create_string = load_function<WindowsCreateStringFn>(kModule, "WindowsCreateString");
  rt.delete_string = load_function<WindowsDeleteStringFn>(kModule, "WindowsDeleteString");
  return rt;
}

// ---- Owners ----

// An HSTRING made from our text, deleted when the holder goes. An empty text is a null
// HSTRING, so success is kept apart from the value.
class RuntimeString {
 public:
  RuntimeString(const Runtime& rt, const std::wstring& text) : rt_(rt) {
    made_ = text.size() <= UINT32_MAX &&
            SUCCEEDED(rt.create_string(text.c_str(), static_cast<UINT32>(text.size()), &value_));
  }
  RuntimeString(const RuntimeString&) = delete;
  RuntimeString& operator=(const RuntimeString&) = delete;
  ~RuntimeString() {
    if (value_ != nullptr) rt_.delete_string(value_);
  }

  bool made() const { return made_; }
  Hstring get() const { return value_; }

 private:
  const Runtime& rt_;
  Hstring value_ = nullptr;
  bool made_ = false;
};

// The runtime entered on this thread. A thread already in a single-threaded apartment
// (RPC_E_CHANGED_MODE) serves as well; only a successful entry (S_FALSE too) is undone.
class RuntimeScope {
 public:
  explicit RuntimeScope(const Runtime& rt) : rt_(rt) {
    const HRESULT result = rt.initialize(kRoInitMultithreaded);
    entered_ = SUCCEEDED(result);
    usable_ = entered_ || result == RPC_E_CHANGED_MODE;
  }
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;
  ~RuntimeScope() {
    if (entered_) rt_.uninitialize();
  }

  bool usable() const { return usable_; }

 private:
  const Runtime& rt_;
  bool entered_ = false;
  bool usable_ = false;
};

template <typename T>
bool get_factory(const Runtime& rt, const wchar_t* class_id, const IID& iid, ComRef<T>& factory) {
  const RuntimeString name(rt, class_id);
  return name.made() && SUCCEEDED(rt.get_activation_factory(name.get(), iid, factory.put_void())) && factory;
}

bool show(const std::string& app_id, const std::string& title, const std::string& body) {
  if (app_id.empty()) return false;
  static const Runtime rt = load_runtime();
  if (!rt.complete()) return false;
  // Declared first, so every object below is released before the runtime is left.
  const RuntimeScope scope(rt);
  if (!scope.usable()) return false;

  // The manager first: where toasts do not exist at all this is the step that fails.
  ComRef<ToastNotificationManagerStatics> manager;
  if (!get_factory(rt, L"Windows.UI.Notifications.ToastNotificationManager", kIidToastNotificationManagerStatics,
                   manager)) {
    return false;
  }
  const RuntimeString id(rt, widen(app_id));
  ComRef<ToastNotifier> notifier;
  if (!id.made() || FAILED(manager->CreateToastNotifierWithId(id.get(), notifier.put())) || !notifier) return false;

  const RuntimeString document_class(rt, L"Windows.Data.Xml.Dom.XmlDocument");
  ComRef<Inspectable> document;
  if (!document_class.made() || FAILED(rt.activate_instance(document_class.get(), document.put())) || !document) {
    return false;
  }
  ComRef<XmlDocumentIo> loader;
  if (FAILED(document->QueryInterface(kIidXmlDocumentIo, loader.put_void())) || !loader) return false;
  const RuntimeString xml(rt, widen(toast_xml(title, body)));
  if (!xml.made() || FAILED(loader->LoadXml(xml.get()))) return false;
  ComRef<IUnknown> content;
  if (FAILED(document->QueryInterface(kIidXmlDocument, content.put_void())) || !content) return false;

  ComRef<ToastNotificationFactory> factory;
  if (!get_factory(rt, L"Windows.UI.Notifications.ToastNotification", kIidToastNotificationFactory, factory)) {
    return false;
  }
  ComRef<Inspectable> toast;
  if (FAILED(factory->CreateToastNotification(content.get(), toast.put())) || !toast) return false;
  return SUCCEEDED(notifier->Show(toast.get()));
}

}  // namespace

std::string toast_xml(std::string_view title, std::string_view body) {
  return "<toast><visual><binding template=\"ToastGeneric\"><text>" + xml_escape(title) + "</text><text>" +
         xml_escape(body) + "</text></binding></visual></toast>";
}

bool show_toast(const std::string& app_id, const std::string& title, const std::string& body) noexcept {
  try {
    return show(app_id, title, body);
  } catch (...) {
    return false;  // out of memory while converting text: the toast is lost, nothing else
  }
}

}  // namespace lw::os::win
