// Files in the data directory: whole-file writes, replacing moves, lock files.
#include <windows.h>

#include "os/os.h"
#include "os/win/handle.h"
#include "os/win/reparse.h"
#include "os/win/text.h"
#include "os/win/write_all.h"

namespace lw::os {
namespace {

// Windows refuses to move a file over one that someone has open, and readers open our
// files for a moment all the time: the watchdog, the companion tool, a virus scanner, the
// search indexer. Such a refusal is gone as soon as the reader closes the file, so the
// move is retried, at short intervals because a reader that opens the file again right
// away leaves only short gaps, for up to two seconds.
constexpr ULONGLONG kMoveRetryMs = 2000;
constexpr int kYieldingAttempts = 20;

bool is_transient(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

class HandleLock : public FileLock {
 public:
  explicit HandleLock(win::KernelHandle file) : file_(std::move(file)) {}

 private:
  win::KernelHandle file_;
};

}  // namespace

std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view content,
                                      bool flush) {
  // Always a new file of our own: CREATE_NEW never opens what stands under the name, and
  // with the reparse-point flag a link there counts as standing there. What does (a writer
  // killed before it could move its file into place, or somebody else's plant) is taken
  // away as itself, a link as a link, and the name made afresh. Readers may look at the
  // file while we write it, as they can on Linux; its access rules are the folder's.
  const auto create = [&path] {
    return win::KernelHandle(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  win::KernelHandle file = create();
  if (!file) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return win::step_error("create", error);
    if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      return win::step_error("create", error);
    }
    file = create();
    if (!file) return win::step_error("create", ::GetLastError());
  }
  DWORD attributes = 0;
  DWORD tag = 0;
  if (!win::attributes_of(file.get(), attributes, tag) || win::is_name_surrogate(attributes, tag)) {
    return win::step_error("create", ERROR_CANT_ACCESS_FILE);
  }
  if (auto error = win::write_all(file.get(), content)) return error;
  if (flush && !::FlushFileBuffers(file.get())) return win::step_error("flush", ::GetLastError());
  if (!::CloseHandle(file.release())) return win::step_error("close", ::GetLastError());
  return std::nullopt;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  FileStamp stamp;
  stamp.write_time = (static_cast<FileTime>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return stamp;
}

std::optional<std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  const ULONGLONG began = ::GetTickCount64();
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), kFlags)) return std::nullopt;
    const DWORD error = ::GetLastError();
    if (!is_transient(error) || ::GetTickCount64() - began >= kMoveRetryMs) {
      return win::step_error("rename", error);
    }
    ::Sleep(attempt < kYieldingAttempts ? 0 : 1);
  }
}

std::unique_ptr<FileLock> try_lock_file(const std::filesystem::path& path) {
  // No sharing at all: while this handle lives, every other open of the file fails.
  win::KernelHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return nullptr;
  return std::make_unique<HandleLock>(std::move(file));
}

}  // namespace lw::os
