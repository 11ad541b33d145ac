// One tray application per user logon: a named mutex in the session's namespace.
#pragma once

#include <string>

#include "os/os.h"

namespace lw::os::win {

inline constexpr const wchar_t* kTrayMutexName = L"Local\\LidwardenTrayApp";

class MutexInstance : public SingleInstance {
 public:
  // Tests pass a name of their own, so they do not hold the real one for their process.
  explicit MutexInstance(std::wstring name = kTrayMutexName) : name_(std::move(name)) {}
  // The data directory plays no part: the mutex lives in the kernel, not on disk.
  bool acquire(const std::filesystem::path& data_dir) override;

 private:
  std::wstring name_;
};

}  // namespace lw::os::win
