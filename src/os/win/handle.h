// Owned Win32 handles: one move-only template, a traits type per kind of handle.
//
// A traits type names the raw handle type and says which values mean "no handle" and how
// one is closed:
//   struct Traits {
//     using Handle = ...;
//     static bool is_valid(Handle h);
//     static Handle null_value();
//     static void close(Handle h);
//   };
#pragma once

#include <windows.h>

#include <utility>

namespace lw::os::win {

template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Handle handle) noexcept { reset(handle); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.take()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.take());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  bool valid() const noexcept { return Traits::is_valid(handle_); }
  explicit operator bool() const noexcept { return valid(); }
  Handle get() const noexcept { return handle_; }

  // Closes the handle held now and takes `handle`; an invalid one leaves this empty.
  void reset(Handle handle = Traits::null_value()) noexcept {
    if (handle_ == handle) return;
    close_current();
    handle_ = Traits::is_valid(handle) ? handle : Traits::null_value();
  }

  // Hands the handle over to the caller, who must close it: dropping it would leak.
  [[nodiscard]] Handle release() noexcept { return take(); }

 private:
  Handle take() noexcept { return std::exchange(handle_, Traits::null_value()); }

  void close_current() noexcept {
    if (!Traits::is_valid(handle_)) return;
    // A destructor running between a failing call and the caller's GetLastError() must
    // not change the error the caller is about to report.
    const DWORD last_error = ::GetLastError();
    Traits::close(handle_);
    ::SetLastError(last_error);
    handle_ = Traits::null_value();
  }

  Handle handle_ = Traits::null_value();
};

// Kernel objects: files, pipes, processes, threads, mutexes. Some calls report failure
// with NULL and others with INVALID_HANDLE_VALUE, so both count as no handle. (The
// pseudo handle of GetCurrentProcess() is never owned.)
struct KernelHandleTraits {
  using Handle = HANDLE;
  static bool is_valid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static Handle null_value() noexcept { return nullptr; }
  static void close(Handle h) noexcept { ::CloseHandle(h); }
};
using KernelHandle = UniqueHandle<KernelHandleTraits>;

// Folder listings.
struct FindHandleTraits {
  using Handle = HANDLE;
  static bool is_valid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static Handle null_value() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) noexcept { ::FindClose(h); }
};
using FindHandle = UniqueHandle<FindHandleTraits>;

// Windows; destroyed on the thread that made them.
struct WindowTraits {
  using Handle = HWND;
  static bool is_valid(Handle h) noexcept { return h != nullptr; }
  static Handle null_value() noexcept { return nullptr; }
  static void close(Handle h) noexcept { ::DestroyWindow(h); }
};
using Window = UniqueHandle<WindowTraits>;

// Registry keys.
struct RegKeyTraits {
  using Handle = HKEY;
  static bool is_valid(Handle h) noexcept { return h != nullptr; }
  static Handle null_value() noexcept { return nullptr; }
  static void close(Handle h) noexcept { ::RegCloseKey(h); }
};
using RegKey = UniqueHandle<RegKeyTraits>;

// Popup menus; destroying one also destroys the submenus attached to it.
struct MenuTraits {
  using Handle = HMENU;
  static bool is_valid(Handle h) noexcept { return h != nullptr; }
  static Handle null_value() noexcept { return nullptr; }
  static void close(Handle h) noexcept { ::DestroyMenu(h); }
};
using Menu = UniqueHandle<MenuTraits>;

// Icons made at run time (never the shared ones LoadIcon hands out).
struct IconTraits {
  using Handle = HICON;
  static bool is_valid(Handle h) noexcept { return h != nullptr; }
  static Handle null_value() noexcept { return nullptr; }
  static void close(Handle h) noexcept { ::DestroyIcon(h); }
};
using Icon = UniqueHandle<IconTraits>;

// Bitmaps and other GDI objects, once no device context has them selected.
struct GdiObjectTraits {
  using Handle = HGDIOBJ;
  static bool is_valid(Handle h) noexcept { return h != nullptr; }
  static Handle null_value() noexcept { return nullptr; }
  static void close(Handle h) noexcept { ::DeleteObject(h); }
};
using GdiObject = UniqueHandle<GdiObjectTraits>;

}  // namespace lw::os::win
