// The few Windows Runtime interfaces the toasts use, declared from their documented
// shapes (mingw-w64 has no headers for them). Only the methods up to the last one called
// are declared: the order of the virtual functions is the order of the interface's table.
//
// They live in a named namespace, never an unnamed one: GCC takes a class of an unnamed
// namespace with no implementation in its file for one nobody can call, and compiles
// calls through its table into a jump to nowhere (seen at -O2: "call 0x100000000").
#pragma once

#include <windows.h>

#include <unknwn.h>

namespace lw::os::win::winrt {

struct HstringHeader;
using Hstring = HstringHeader*;

struct Inspectable : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(Hstring* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(int* level) = 0;
};

// Windows.Data.Xml.Dom.IXmlDocumentIO
struct XmlDocumentIo : Inspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(Hstring xml) = 0;
};
constexpr IID kIidXmlDocumentIo = {0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
// Windows.Data.Xml.Dom.IXmlDocument, only handed on to the toast.
constexpr IID kIidXmlDocument = {0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};

// Windows.UI.Notifications.IToastNotifier
struct ToastNotifier : Inspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(Inspectable* toast) = 0;
};

// Windows.UI.Notifications.IToastNotificationFactory
struct ToastNotificationFactory : Inspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IUnknown* content, Inspectable** toast) = 0;
};
constexpr IID kIidToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};

// Windows.UI.Notifications.IToastNotificationManagerStatics
struct ToastNotificationManagerStatics : Inspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(ToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(Hstring app_id, ToastNotifier** notifier) = 0;
};
constexpr IID kIidToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

}  // namespace lw::os::win::winrt
