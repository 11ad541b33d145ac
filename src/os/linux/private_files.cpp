#include "os/private_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "os/file_writes.h"
#include "os/linux/fd.h"

namespace lw::os {
namespace {

using linux_fd::Fd;

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  stamp.write_time = kUnixEpochAsFileTime + static_cast<FileTime>(st.st_mtim.tv_sec) * 10'000'000ULL +
                     static_cast<FileTime>(st.st_mtim.tv_nsec) / 100;
  stamp.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return stamp;
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Leaves what `fd` names readable by its owner alone, when it is this user's.
void tighten(int fd, mode_t keep) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & kOthersBits) == 0) return;
  (void)::fchmod(fd, st.st_mode & keep);
}

// The files and folders directly in `dir`; folders are entered `levels` more times.
void tighten_entries(int dir, int levels) {
  alignas(struct dirent64) char buffer[4 * 1024];
  linux_fd::DirEntries entries(dir, buffer, sizeof buffer);
  while (const auto* entry = entries.next()) {
    if (is_dot_or_dotdot(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
    if (S_ISREG(st.st_mode)) {
      const Fd file(::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (file) tighten(file.get(), S_IRWXU);
    } else if (S_ISDIR(st.st_mode)) {
      const Fd sub(::openat(dir, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) continue;
      tighten(sub.get(), S_IRWXU);
      if (levels > 0) tighten_entries(sub.get(), levels - 1);
    }
  }
}

}  // namespace

std::optional<std::string> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ignored;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ignored);
  if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return errno_text("mkdir");
  // Opened as itself: a link in its place is nobody's private folder.
  const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return errno_text("open");
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return errno_text("stat");
  if (st.st_uid != ::geteuid()) return std::string("it belongs to another user");
  if ((st.st_mode & kOthersBits) != 0 && ::fchmod(folder.get(), st.st_mode & S_IRWXU) != 0) return errno_text("chmod");
  return std::nullopt;
}

void tighten_private_tree(const std::filesystem::path& dir) {
  const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  tighten(folder.get(), S_IRWXU);
  tighten_entries(folder.get(), 1);
}

FileRead read_private_file(const std::filesystem::path& path, std::size_t limit) {
  FileRead read;
  // O_NONBLOCK: a pipe in a record's place must not stall the engine.
  const Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT || errno == ENOTDIR) return read;
    read.kind = FileRead::Kind::refused;
    read.stamp = private_file_stamp(path);
    return read;
  }
  read.kind = FileRead::Kind::refused;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return read;
  read.stamp = stamp_of(st);
  if (!S_ISREG(st.st_mode) || read.stamp->size > limit) return read;
  // One byte more than the size, to notice a file that is still growing past the limit.
  std::string text(static_cast<std::size_t>(read.stamp->size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (got > limit) return read;
      text.resize(std::min(limit + 1, got * 2));
    }
    const ssize_t n = ::read(file.get(), text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  read.kind = FileRead::Kind::text;
  read.text = std::move(text);
  return read;
}

std::optional<FileStamp> private_file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

std::optional<FileTime> private_file_read_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return kUnixEpochAsFileTime + static_cast<FileTime>(st.st_atim.tv_sec) * 10'000'000ULL +
         static_cast<FileTime>(st.st_atim.tv_nsec) / 100;
}

std::optional<std::string> overwrite_private_file(const std::filesystem::path& path, std::string_view content) {
  // On a full disk the old text stays whole rather than half overwritten.
  if (auto full = disk_full_for(path)) return "write: " + *full;
  constexpr int kFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Fd file(::open(path.c_str(), kFlags, 0600));
  // A link in the file's place is taken away as itself, and the file made afresh.
  if (!file && errno == ELOOP && ::unlink(path.c_str()) == 0) file = Fd(::open(path.c_str(), kFlags, 0600));
  if (!file) return errno_text("open");
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return errno_text("stat");
  if (!S_ISREG(st.st_mode)) return std::string("open: not a file");
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::pwrite(file.get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_text("write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (static_cast<std::uint64_t>(st.st_size) > content.size() &&
      ::ftruncate(file.get(), static_cast<off_t>(content.size())) != 0) {
    return errno_text("truncate");
  }
  return std::nullopt;
}

}  // namespace lw::os
