// Wakes the engine when a request file lands, through ReadDirectoryChangesW on a thread of
// its own.
//
// Two watches, neither covering a tree: the parent, for the folder being made, renamed or
// deleted (the companion tool makes it, the engine never does), and the folder itself,
// for files made or renamed there. (A watch over the parent's whole tree would do with
// one handle, but wine reports nothing from sub-folders that existed before such a watch
// began.) Both handles share everything, so the tool can still delete the folder; the
// folder's handle is let go as soon as its watch breaks or the parent reports it gone, so
// a deleted folder is not kept pending deletion.
#include <windows.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/win/handle.h"
#include "os/win/reparse.h"

namespace lw::os {
namespace {

// While the parent itself cannot be watched, look for it again this often.
constexpr DWORD kParentRetryMs = 2000;
constexpr std::size_t kBufferWords = 16 * 1024 / sizeof(DWORD);

// One outstanding ReadDirectoryChangesW on one folder.
class Listener {
 public:
  Listener() : buffer_(kBufferWords) {
    event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlapped_.hEvent = event_.get();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { close(); }

  bool usable() const { return static_cast<bool>(event_); }
  bool is_open() const { return static_cast<bool>(dir_); }
  HANDLE event() const { return event_.get(); }
  bool fired() const { return dir_ && ::WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }

  // Opens `path` and asks for its first batch; `no_links` refuses a link or junction.
  bool open(const std::wstring& path, DWORD filter, bool no_links) {
    close();
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED;
    if (no_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    dir_.reset(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                             nullptr));
    if (!dir_) return false;
    if (no_links) {
      DWORD attributes = 0;
      DWORD tag = 0;
      if (!win::attributes_of(dir_.get(), attributes, tag) || win::is_name_surrogate(attributes, tag) ||
          (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        dir_.reset();
        return false;
      }
    }
    filter_ = filter;
    return listen();
  }

  // After the event fired: calls `visit(action, name)` for each change, or `visit(0, {})`
  // once when more changes came than the buffer holds. False when the watch broke (it is
  // closed then).
  template <typename Visit>
  bool collect(Visit&& visit) {
    DWORD bytes = 0;
    if (!::GetOverlappedResult(dir_.get(), &overlapped_, &bytes, FALSE)) {
      if (::GetLastError() == ERROR_IO_INCOMPLETE) return true;
      pending_ = false;
      close();
      return false;
    }
    pending_ = false;
    if (bytes == 0) {
      visit(DWORD{0}, std::wstring_view());
    } else {
      const auto* base = reinterpret_cast<const unsigned char*>(buffer_.data());
      for (DWORD offset = 0; offset < bytes;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
        visit(info->Action, std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
        if (info->NextEntryOffset == 0) break;
        offset += info->NextEntryOffset;
      }
    }
    return listen();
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
    if (event_) ::ResetEvent(event_.get());
  }

 private:
  bool listen() {
    ::ResetEvent(event_.get());
    if (!::ReadDirectoryChangesW(dir_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size() * sizeof(DWORD)),
                                 FALSE, filter_, nullptr, &overlapped_, nullptr)) {
      close();
      return false;
    }
    pending_ = true;
    return true;
  }

  std::vector<DWORD> buffer_;  // DWORD-aligned, as the call requires
  win::KernelHandle event_;
  win::KernelHandle dir_;
  OVERLAPPED overlapped_{};
  DWORD filter_ = 0;
  bool pending_ = false;
};

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool is_request_name(std::wstring_view name) {
  return name.size() > 5 && name.substr(name.size() - 5) == L".json";
}

bool comes(DWORD action) { return action == FILE_ACTION_ADDED || action == FILE_ACTION_RENAMED_NEW_NAME; }
bool goes(DWORD action) { return action == FILE_ACTION_REMOVED || action == FILE_ACTION_RENAMED_OLD_NAME; }

class DirectoryWake final : public FolderWake {
 public:
  DirectoryWake(const std::filesystem::path& parent, const std::string& folder, std::function<void()> on_arrival)
      : parent_path_(parent.native()),
        folder_name_((parent / folder).filename().native()),
        folder_path_((parent / folder).native()),
        on_arrival_(std::move(on_arrival)) {
    stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_ || !parent_.usable() || !folder_.usable()) return;
    // Watched before returning, so a file dropped right after is seen.
    (void)watch_parent();
    thread_ = std::thread([this] { run(); });
  }
  DirectoryWake(const DirectoryWake&) = delete;
  DirectoryWake& operator=(const DirectoryWake&) = delete;

  ~DirectoryWake() override {
    if (!thread_.joinable()) return;
    ::SetEvent(stop_.get());
    thread_.join();
  }

  bool ready() const { return thread_.joinable(); }

 private:
  void run() {
    set_thread_name("lidwarden-wake");
    for (;;) {
      const HANDLE handles[3] = {stop_.get(), parent_.event(), folder_.event()};
      const DWORD wait = ::WaitForMultipleObjects(3, handles, FALSE, parent_.is_open() ? INFINITE : kParentRetryMs);
      if (wait == WAIT_OBJECT_0 || wait == WAIT_FAILED) return;
      bool arrived = false;
      if (!parent_.is_open()) {
        arrived = watch_parent();
      } else if (parent_.fired()) {
        arrived = parent_changes();
      }
      if (folder_.fired()) arrived = folder_changes() || arrived;
      if (arrived) announce();
    }
  }

  // True when the folder is there and newly watched.
  bool watch_parent() {
    if (!parent_.open(parent_path_, FILE_NOTIFY_CHANGE_DIR_NAME, false)) return false;
    return watch_folder();
  }

  bool watch_folder() { return folder_.open(folder_path_, FILE_NOTIFY_CHANGE_FILE_NAME, true); }

  bool parent_changes() {
    bool appeared = false;
    bool went = false;
    const bool watching = parent_.collect([&](DWORD action, std::wstring_view name) {
      if (action == 0) {
        // Lost changes may have made the folder.
        appeared = !folder_.is_open();
      } else if (same_name(name, folder_name_)) {
        if (comes(action)) {
          appeared = true;
          went = false;
        } else if (goes(action)) {
          went = true;
          appeared = false;
        }
      }
    });
    // Let go of a deleted folder at once, or it stays pending deletion.
    if (went || !watching) folder_.close();
    // Watched before announcing, so nothing put in after the announcement is missed.
    return appeared && watching && watch_folder();
  }

  bool folder_changes() {
    bool arrived = false;
    const bool watching = folder_.collect([&arrived](DWORD action, std::wstring_view name) {
      if (action == 0 || (comes(action) && is_request_name(name))) arrived = true;
    });
    // A watch breaks when its folder is deleted; if the folder is still (or again) there,
    // it is taken up again at once.
    if (!watching && watch_folder()) arrived = true;
    return arrived;
  }

  void announce() {
    try {
      on_arrival_();
    } catch (...) {
      // The engine's own look at the folder still finds the file.
    }
  }

  std::wstring parent_path_;
  std::wstring folder_name_;
  std::wstring folder_path_;
  std::function<void()> on_arrival_;
  win::KernelHandle stop_;
  Listener parent_;
  Listener folder_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWake> wake_on_arrivals(const std::filesystem::path& parent, const std::string& folder,
                                             std::function<void()> on_arrival) {
  try {
    auto wake = std::make_unique<DirectoryWake>(parent, folder, std::move(on_arrival));
    if (!wake->ready()) return nullptr;
    return wake;
  } catch (...) {
    // No memory or no thread: the timed look still serves the folder.
    return nullptr;
  }
}

}  // namespace lw::os
