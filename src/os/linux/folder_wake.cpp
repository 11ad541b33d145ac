// Wakes the engine when a request file lands, through inotify on a thread of its own.
//
// Two watches: the parent, for the folder being made, renamed or deleted (the companion
// tool makes it, the engine never does), and the folder itself, for files renamed into it
// or written and closed there. A file made under its final name is not announced when it
// is created: it is complete only once it is closed.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <string>
#include <string_view>
#include <thread>

#include "os/linux/fd.h"
#include "os/os.h"

namespace lw::os {
namespace {

using linux_fd::Fd;

constexpr std::uint32_t kParentMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// IN_DONT_FOLLOW with IN_ONLYDIR: a link in place of the folder is not watched.
constexpr std::uint32_t kFolderMask = IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW;
// While the parent itself is missing, look for it again this often.
constexpr int kParentRetryMs = 2000;

bool is_request_name(std::string_view name) {
  return name.size() > 5 && name.substr(name.size() - 5) == ".json";
}

class InotifyWake final : public FolderWake {
 public:
  InotifyWake(Fd inotify, Fd stop, std::filesystem::path parent, std::string folder,
              std::function<void()> on_arrival)
      : inotify_(std::move(inotify)),
        stop_(std::move(stop)),
        parent_(std::move(parent)),
        folder_name_(std::move(folder)),
        folder_(parent_ / folder_name_),
        on_arrival_(std::move(on_arrival)) {
    watch_parent();
    thread_ = std::thread([this] { run(); });
  }
  InotifyWake(const InotifyWake&) = delete;
  InotifyWake& operator=(const InotifyWake&) = delete;

  ~InotifyWake() override {
    const std::uint64_t one = 1;
    while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }

 private:
  void run() {
    set_thread_name("lidwarden-wake");
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    for (;;) {
      const int n = ::poll(fds, 2, parent_wd_ < 0 ? kParentRetryMs : -1);
      if (n < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      bool arrived = false;
      if (parent_wd_ < 0) arrived = watch_parent();
      if (n > 0 && fds[0].revents != 0) arrived = drain() || arrived;
      if (arrived) announce();
    }
  }

  void announce() {
    try {
      on_arrival_();
    } catch (...) {
      // The engine's own look at the folder still finds the file.
    }
  }

  // True when the folder is there and newly watched.
  bool watch_parent() {
    parent_wd_ = ::inotify_add_watch(inotify_.get(), parent_.c_str(), kParentMask);
    if (parent_wd_ < 0) return false;
    return watch_folder();
  }

  bool watch_folder() {
    if (folder_wd_ >= 0) ::inotify_rm_watch(inotify_.get(), folder_wd_);
    folder_wd_ = ::inotify_add_watch(inotify_.get(), folder_.c_str(), kFolderMask);
    return folder_wd_ >= 0;
  }

  void forget_folder() {
    if (folder_wd_ >= 0) ::inotify_rm_watch(inotify_.get(), folder_wd_);
    folder_wd_ = -1;
  }

  // Reads every queued event; true when one announces an arrival.
  bool drain() {
    bool arrived = false;
    alignas(struct inotify_event) char buffer[4 * 1024];
    for (;;) {
      const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        arrived = take(*event) || arrived;
      }
    }
    return arrived;
  }

  bool take(const struct inotify_event& event) {
    const std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
    if (event.mask & IN_Q_OVERFLOW) {
      // Lost events may have made the folder or put files in it.
      if (folder_wd_ < 0) (void)watch_folder();
      return true;
    }
    if (event.wd == folder_wd_) {
      if (event.mask & IN_IGNORED) {
        folder_wd_ = -1;
        return false;
      }
      return (event.mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) != 0 && is_request_name(name);
    }
    if (event.wd != parent_wd_) return false;
    if (event.mask & IN_IGNORED) {
      // The parent went away; poll for it until it is back.
      parent_wd_ = -1;
      forget_folder();
      return false;
    }
    if (name != folder_name_) return false;
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      // Watched before announcing, so nothing put in after the announcement is missed.
      return watch_folder();
    }
    if (event.mask & (IN_DELETE | IN_MOVED_FROM)) forget_folder();
    return false;
  }

  Fd inotify_;
  Fd stop_;
  std::filesystem::path parent_;
  std::string folder_name_;
  std::filesystem::path folder_;
  std::function<void()> on_arrival_;
  int parent_wd_ = -1;
  int folder_wd_ = -1;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWake> wake_on_arrivals(const std::filesystem::path& parent, const std::string& folder,
                                             std::function<void()> on_arrival) {
  Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  Fd stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!inotify || !stop) return nullptr;
  try {
    return std::make_unique<InotifyWake>(std::move(inotify), std::move(stop), parent, folder,
                                         std::move(on_arrival));
  } catch (...) {
    // No memory or no thread: the timed look still serves the folder.
    return nullptr;
  }
}

}  // namespace lw::os
