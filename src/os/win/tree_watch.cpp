// Change notifications for a folder tree, so the engine walks an agent's session folder
// only after something in it moved. One ReadDirectoryChangesW on the root watches the
// whole tree; each change's path says whether the walk could see it.
#include "os/win/tree_watch.h"

#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "os/os.h"
#include "os/win/handle.h"

namespace lw::os {

bool win::change_matters(std::wstring_view relative, bool comes_or_goes, int max_depth) {
  int level = 1;
  std::size_t begin = 0;
  for (std::size_t end; (end = relative.find(L'\\', begin)) != std::wstring_view::npos; begin = end + 1) {
    // Inside a dot folder, which the walk never enters.
    if (relative[begin] == L'.') return false;
    ++level;
  }
  // Folders below the last level are not entered; what comes and goes in one still
  // changes the time of a folder the walk counts.
  if (level > max_depth + 1) return false;
  if (level == max_depth + 1) return comes_or_goes;
  // Dot entries are never counted; only their coming and going changes the time of the
  // folder that holds them, and the root's own time is not counted either.
  if (begin < relative.size() && relative[begin] == L'.') return level > 1 && comes_or_goes;
  return true;
}

namespace {

// What the walk reports: entries coming and going (which also changes their folder's
// time) and last-write times.
constexpr DWORD kFilter =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
// 64 KB is the most a notification can carry over the network.
constexpr std::size_t kBufferWords = 64 * 1024 / sizeof(DWORD);

class DirectoryWatch final : public TreeWatch {
 public:
  DirectoryWatch(const std::filesystem::path& dir, int max_depth)
      : root_(dir.native()), max_depth_(std::max(max_depth, 1)), buffer_(kBufferWords) {
    event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlapped_.hEvent = event_.get();
    if (!event_) hopeless_ = true;
    open();
  }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  ~DirectoryWatch() override { close(); }

  bool changed() override {
    const bool first = std::exchange(first_, false);
    if (hopeless_) return true;
    // A folder that is not there yet: the walk finds nothing, cheaply, until it appears.
    if (!dir_) {
      open();
      return true;
    }
    bool any = first;
    for (;;) {
      DWORD bytes = 0;
      if (!::GetOverlappedResult(dir_.get(), &overlapped_, &bytes, FALSE)) {
        if (::GetLastError() == ERROR_IO_INCOMPLETE) break;
        // The folder went away or the watch broke: start over, and walk meanwhile.
        close();
        open();
        return true;
      }
      pending_ = false;
      // No bytes: more changes came than the buffer holds, so any of them may matter.
      any = bytes == 0 || matters(bytes) || any;
      if (!listen()) return true;
    }
    return any;
  }

 private:
  void open() {
    if (hopeless_) return;
    // Every sharing mode, so the watch never stands in the way of the folder's owner.
    dir_.reset(::CreateFileW(root_.c_str(), FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (dir_) (void)listen();
  }

  // Asks for the next batch; on a folder that cannot be watched (some network shares)
  // every answer from here on is "changed".
  bool listen() {
    ::ResetEvent(event_.get());
    const BOOL ok = ::ReadDirectoryChangesW(dir_.get(), buffer_.data(),
                                            static_cast<DWORD>(buffer_.size() * sizeof(DWORD)), TRUE, kFilter,
                                            nullptr, &overlapped_, nullptr);
    if (!ok) {
      close();
      hopeless_ = true;
      return false;
    }
    pending_ = true;
    return true;
  }

  void close() {
    if (pending_) {
      // The system writes into buffer_ until the request is done: wait for the cancel.
      ::CancelIoEx(dir_.get(), &overlapped_);
      DWORD ignored = 0;
      ::GetOverlappedResult(dir_.get(), &overlapped_, &ignored, TRUE);
      pending_ = false;
    }
    dir_.reset();
  }

  // Whether any change in the batch can alter what the walk finds.
  bool matters(DWORD bytes) const {
    const auto* base = reinterpret_cast<const unsigned char*>(buffer_.data());
    for (DWORD offset = 0; offset < bytes;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (win::change_matters(name, info->Action != FILE_ACTION_MODIFIED, max_depth_)) return true;
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
    return false;
  }

  std::wstring root_;
  int max_depth_;
  std::vector<DWORD> buffer_;  // DWORD-aligned, as the call requires
  win::KernelHandle event_;
  win::KernelHandle dir_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  bool first_ = true;
  bool hopeless_ = false;
};

}  // namespace

std::unique_ptr<TreeWatch> watch_tree(const std::filesystem::path& dir, int max_depth) {
  try {
    return std::make_unique<DirectoryWatch>(dir, max_depth);
  } catch (...) {
    // Only allocation can fail here; a watch that always reports a change is still right.
    struct Always final : TreeWatch {
      bool changed() override { return true; }
    };
    return std::make_unique<Always>();
  }
}

}  // namespace lw::os
