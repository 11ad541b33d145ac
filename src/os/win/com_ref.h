// COM at the seam: one owned reference, and the apartment entered for a call's length.
#pragma once

#include <windows.h>

#include <objbase.h>

namespace lw::os::win {

// One reference to a COM object, released when the holder goes.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (ptr_ != nullptr) ptr_->Release();
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For a call's out-parameter: whatever the call hands back is owned from then on.
  T** put() { return &ptr_; }
  void** put_void() { return reinterpret_cast<void**>(&ptr_); }

 private:
  T* ptr_ = nullptr;
};

// COM entered on this thread (a single-threaded apartment, as the shell's objects want)
// for the life of the object. A thread already in an apartment of either kind serves as
// it is; only a successful entry (S_FALSE too) is undone.
class ComScope {
 public:
  ComScope() {
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    entered_ = SUCCEEDED(result);
    usable_ = entered_ || result == RPC_E_CHANGED_MODE;
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (entered_) ::CoUninitialize();
  }

  bool usable() const { return usable_; }

 private:
  bool entered_ = false;
  bool usable_ = false;
};

}  // namespace lw::os::win
