#include "os/win/instance.h"

#include <windows.h>

namespace lw::os::win {

bool MutexInstance::acquire(const std::filesystem::path& data_dir) {
  (void)data_dir;
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, name_.c_str());
  if (mutex == nullptr) return false;
  // Opening the existing mutex of a running instance succeeds too; only this tells.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return false;
  }
  // Never closed: the lock must last as long as the process, and Windows lets go of it
  // when the process ends, however it ends.
  return true;
}

}  // namespace lw::os::win
