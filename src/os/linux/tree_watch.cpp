// Change notifications for a folder tree through inotify, so the engine walks an agent's
// session folder only after something in it moved.
//
// inotify watches one folder at a time, so every folder the walk reads gets a watch of
// its own, and so do the folders one level deeper: the walk counts their times without
// entering them, and a folder's time changes when entries come and go inside it.
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "os/linux/fd.h"
#include "os/os.h"

namespace lw::os {
namespace {

using linux_fd::Fd;

// Far more folders than a session tree holds; beyond it the watch gives up rather than
// eating the user's inotify allowance, and every call reports a change.
constexpr std::size_t kWatchBudget = 20'000;

constexpr std::uint32_t kEntriesComeAndGo = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kEverything =
    kEntriesComeAndGo | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

class InotifyTreeWatch final : public TreeWatch {
 public:
  InotifyTreeWatch(std::filesystem::path dir, int max_depth)
      : root_(dir.string()), max_depth_(std::clamp(max_depth, 1, linux_fd::kDeepestLevel)) {
    restart();
  }

  bool changed() override {
    try {
      return drain();
    } catch (...) {
      give_up();
      return true;
    }
  }

 private:
  struct Folder {
    std::string path;
    int level = 0;  // the root is 0; its entries are level 1, as in the walk
  };

  bool drain() {
    const bool first = first_;
    first_ = false;
    if (hopeless_) return true;
    // A folder that is not there yet: the walk finds nothing, cheaply, until it appears.
    if (root_wd_ < 0) {
      add_folder(root_, 0);
      return true;
    }
    bool any = first;
    bool rebuild = false;
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        give_up();
        return true;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        any = take(*event, rebuild) || any;
        if (hopeless_) return true;
      }
    }
    if (rebuild) restart();
    return any || hopeless_;
  }

  // One event: whether it can change what the walk finds; `rebuild` when the watches no
  // longer match the tree.
  bool take(const struct inotify_event& event, bool& rebuild) {
    if (event.mask & IN_Q_OVERFLOW) {
      // Lost events may include new folders that need watches.
      rebuild = true;
      return true;
    }
    const auto at = watches_.find(event.wd);
    if (at == watches_.end()) return true;
    const Folder folder = at->second;
    if (event.mask & IN_IGNORED) {
      watches_.erase(at);
      // A sub-folder's removal was reported by its parent; the root's is news.
      if (folder.level > 0) return false;
      rebuild = true;
      return true;
    }
    // Folders moved in, out or within the tree carry watches under stale paths.
    if ((event.mask & IN_MOVE_SELF) ||
        ((event.mask & IN_ISDIR) && (event.mask & (IN_MOVED_FROM | IN_MOVED_TO)))) {
      rebuild = true;
      return true;
    }
    const char* name = event.len > 0 ? event.name : "";
    if (linux_fd::is_dot_name(name)) {
      // Dot entries are never counted; only their coming and going changes the time of
      // the folder that holds them, and the root's own time is not counted either.
      return folder.level > 0 && (event.mask & kEntriesComeAndGo) != 0;
    }
    if ((event.mask & IN_CREATE) && (event.mask & IN_ISDIR) && folder.level < max_depth_) {
      add_folder(folder.path + "/" + name, folder.level + 1);
    }
    return true;
  }

  // Watches `path` and, while the walk would read them, the folders below it. A new
  // folder is watched before it is listed, so anything made inside it in between shows
  // up either in the listing or as an event.
  void add_folder(const std::string& path, int level) {
    if (hopeless_) return;
    if (watches_.size() >= kWatchBudget) return give_up();
    // The root may be a link to the real folder; nothing below it is followed.
    std::uint32_t mask = (level < max_depth_ ? kEverything : kEntriesComeAndGo) | IN_ONLYDIR;
    if (level > 0) mask |= IN_DONT_FOLLOW;
    const int wd = ::inotify_add_watch(fd_.get(), path.c_str(), mask);
    if (wd < 0) {
      // Out of watches: every answer from here on would be a guess.
      if (errno == ENOSPC || errno == ENOMEM) give_up();
      return;
    }
    watches_[wd] = Folder{path, level};
    if (level == 0) root_wd_ = wd;
    if (level >= max_depth_) return;

    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (level > 0 ? O_NOFOLLOW : 0)));
    if (!dir) return;
    std::vector<char> buffer(8 * 1024);
    linux_fd::DirEntries entries(dir.get(), buffer.data(), buffer.size());
    while (const auto* entry = entries.next()) {
      const char* name = entry->d_name;
      if (linux_fd::is_dot_name(name)) continue;
      bool folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        folder = ::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (folder) add_folder(path + "/" + name, level + 1);
      if (hopeless_) return;
    }
  }

  // A fresh inotify instance with watches matching the tree as it is now.
  void restart() {
    watches_.clear();
    root_wd_ = -1;
    fd_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_) return give_up();
    add_folder(root_, 0);
  }

  void give_up() {
    hopeless_ = true;
    watches_.clear();
    fd_.reset();
  }

  std::string root_;
  int max_depth_;
  Fd fd_;
  std::unordered_map<int, Folder> watches_;
  int root_wd_ = -1;
  bool first_ = true;
  bool hopeless_ = false;
};

}  // namespace

std::unique_ptr<TreeWatch> watch_tree(const std::filesystem::path& dir, int max_depth) {
  try {
    return std::make_unique<InotifyTreeWatch>(dir, max_depth);
  } catch (...) {
    // Only allocation can fail here; a watch that always reports a change is still right.
    struct Always final : TreeWatch {
      bool changed() override { return true; }
    };
    return std::make_unique<Always>();
  }
}

}  // namespace lw::os
