// A shared library opened at run time instead of linked: what only an optional feature
// needs (the keyring, the phone's HTTP and cryptography) then costs an idle program
// nothing, and a machine without it still runs the rest.
#pragma once

#include <dlfcn.h>

namespace lw::os::linux_dl {

// Opened with every symbol bound at once, so a missing one shows when it is looked up and
// never in the middle of a call, and privately, so its names cannot stand in for another
// library's. Never closed: libraries such as GLib and OpenSSL keep threads, handlers and
// caches that cannot be undone safely, and a handle closed while a function pointer from
// it is still held would leave that pointer dangling. Hold one in a function-local static
// (or fill a table of pointers from one there) so it is opened once, on first use, by
// whichever thread gets there first.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* soname) noexcept : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool loaded() const noexcept { return handle_ != nullptr; }

  // `name` as a pointer of type Fn, the function's documented signature; null when the
  // library or the name is missing. The pointer stays valid for the life of the process.
  template <typename Fn>
  Fn symbol(const char* name) const noexcept {
    if (handle_ == nullptr) return nullptr;
    // Through void(*)(): a direct cast from the object pointer dlsym returns is only
    // conditionally supported.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::dlsym(handle_, name)));
  }

  // Fills `fn` with `name`; false when it is missing.
  template <typename Fn>
  bool resolve(Fn& fn, const char* name) const noexcept {
    fn = symbol<Fn>(name);
    return fn != nullptr;
  }

 private:
  void* handle_;
};

}  // namespace lw::os::linux_dl
