// The newest last-write time below a folder: one fstatat per entry, descriptors relative
// to the folder being read, one listing buffer per level for the whole walk.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "os/linux/fd.h"
#include "os/os.h"

namespace lw::os {
namespace {

using linux_fd::Fd;

FileTime as_file_time(const struct timespec& t) {
  // Times before 1601 or past the year 5000 come only from damaged file systems.
  const std::int64_t seconds = std::clamp<std::int64_t>(t.tv_sec, -11'644'473'600, 100'000'000'000);
  const std::int64_t ticks = static_cast<std::int64_t>(kUnixEpochAsFileTime) + seconds * 10'000'000 +
                             t.tv_nsec / 100;
  return ticks > 0 ? static_cast<FileTime>(ticks) : 0;
}

class Walk {
 public:
  // A few hundred names per read; most folders take one read and the end-of-folder read.
  static constexpr std::size_t kBufferSize = 8 * 1024;

  Walk(int max_depth, std::size_t budget, std::vector<std::unique_ptr<char[]>>& buffers)
      : max_depth_(std::min(max_depth, linux_fd::kDeepestLevel)), budget_(budget), buffers_(buffers) {}

  // Reads the entries of `dir`, which sit at `level`; false once the budget ran out.
  bool read(int dir, int level) {
    linux_fd::DirEntries entries(dir, buffer_for(level), kBufferSize);
    while (const auto* entry = entries.next()) {
      // Every entry read costs one, "." and ".." included: Windows listings hold them too,
      // so a budget buys the same walk on both systems.
      if (budget_ == 0) return false;
      --budget_;
      const char* name = entry->d_name;
      if (linux_fd::is_dot_name(name)) continue;
      struct stat st {};
      if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const FileTime time = as_file_time(st.st_mtim);
      if (!found_ || time > newest_) newest_ = time;
      found_ = true;
      // lstat says what the entry itself is, so a link is never entered; O_NOFOLLOW keeps
      // it that way if the entry is swapped for a link in between.
      if (!S_ISDIR(st.st_mode) || level >= max_depth_) continue;
      Fd child(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child && !read(child.get(), level + 1)) return false;
    }
    return true;
  }

  std::optional<FileTime> result() const { return found_ ? std::optional(newest_) : std::nullopt; }

 private:
  char* buffer_for(int level) {
    const auto index = static_cast<std::size_t>(level - 1);
    if (buffers_.size() <= index) buffers_.resize(index + 1);
    if (!buffers_[index]) buffers_[index] = std::make_unique<char[]>(kBufferSize);
    return buffers_[index].get();
  }

  int max_depth_;
  std::size_t budget_;
  FileTime newest_ = 0;
  bool found_ = false;
  // Kept by the calling thread from walk to walk.
  std::vector<std::unique_ptr<char[]>>& buffers_;
};

}  // namespace

std::optional<FileTime> newest_write_time_under(const std::filesystem::path& dir, int max_depth,
                                                std::size_t budget) {
  try {
    // The folder itself may be a link (a moved home folder); only what lies below is not followed.
    Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return std::nullopt;
    thread_local std::vector<std::unique_ptr<char[]>> buffers;
    Walk walk(max_depth, budget, buffers);
    walk.read(root.get(), 1);
    return walk.result();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lw::os
