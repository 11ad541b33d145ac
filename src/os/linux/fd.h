// Small helpers over raw descriptors for the hot paths (/proc and folder walks), where
// iostreams and std::filesystem cost more than the system calls themselves.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace lw::os::linux_fd {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Reads up to `size` bytes from the start of a small file into `buffer`; -1 on failure.
// /proc files produce their text in one read, but a short read is retried for safety.
inline long read_all(int fd, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

// Reads a /proc file again through a descriptor kept open: reading from offset 0 makes
// the kernel produce the text afresh, at the cost of one system call instead of three.
inline long reread_all(int fd, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

// Reads a one-record /proc file (stat, loadavg) again through a descriptor kept open. The
// kernel renders such a file whole on each read from offset 0, so one read that leaves
// room in the buffer has all of it: one system call instead of two.
inline long reread_record(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, 0);
    if (n >= 0 && static_cast<std::size_t>(n) < size) return static_cast<long>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    return reread_all(fd, buffer, size);
  }
}

// Opens `name` relative to `dir` and reads it as read_all does.
inline long read_at(int dir, const char* name, char* buffer, std::size_t size) {
  Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  return read_all(fd.get(), buffer, size);
}

// The entries of an open folder, batch by batch through getdents64, into a buffer the
// caller owns (so a recursive walk keeps one per level and allocates nothing per folder).
// "." and ".." are listed like any other entry.
class DirEntries {
 public:
  DirEntries(int dir, char* buffer, std::size_t size) : dir_(dir), buffer_(buffer), size_(size) {}
  // The next entry, or nullptr at the end or on a read error.
  const struct dirent64* next() {
    if (at_ >= filled_) {
      ssize_t n;
      do {
        n = ::getdents64(dir_, buffer_, size_);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return nullptr;
      filled_ = static_cast<std::size_t>(n);
      at_ = 0;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_ + at_);
    at_ += entry->d_reclen;
    return entry;
  }

 private:
  int dir_;
  char* buffer_;
  std::size_t size_;
  std::size_t filled_ = 0;
  std::size_t at_ = 0;
};

inline constexpr std::size_t kDirBufferSize = 32 * 1024;

// Walks hold a descriptor and a buffer per level, so they go no deeper than this whatever
// depth they are asked for; session folders are a handful of levels deep.
inline constexpr int kDeepestLevel = 128;

inline bool is_dot_name(const char* name) { return name[0] == '.'; }

}  // namespace lw::os::linux_fd
