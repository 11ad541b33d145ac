#include "os/folder_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "os/linux/fd.h"

namespace lw::os {

struct FolderFiles::State {
  void open(linux_fd::Fd opened) {
    dir = std::move(opened);
    entries = linux_fd::DirEntries(dir.get(), buffer, sizeof buffer);
  }
  linux_fd::Fd dir;
  alignas(struct dirent64) char buffer[16 * 1024];
  linux_fd::DirEntries entries{-1, buffer, sizeof buffer};
  std::string text;
};

std::unique_ptr<FolderFiles::State>& FolderFiles::spare() {
  thread_local std::unique_ptr<State> kept;
  return kept;
}

namespace {

constexpr std::size_t kFirstRoom = 4096;

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

FolderFiles::FolderFiles(const std::filesystem::path& folder) {
  // O_NOFOLLOW: a link in the folder's place could point the deletes below anywhere.
  linux_fd::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return;
  state_ = spare() ? std::move(spare()) : std::make_unique<State>();
  state_->open(std::move(dir));
}

FolderFiles::~FolderFiles() {
  if (!state_ || spare()) return;
  state_->dir.reset();
  spare() = std::move(state_);
}

bool FolderFiles::next(Entry& entry) {
  if (!state_) return false;
  while (const auto* found = state_->entries.next()) {
    if (is_dot_or_dotdot(found->d_name)) continue;
    struct stat st {};
    // Gone since the listing.
    if (::fstatat(state_->dir.get(), found->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry.name.assign(found->d_name);
    entry.regular_file = S_ISREG(st.st_mode);
    entry.stamp.write_time = kUnixEpochAsFileTime + static_cast<FileTime>(st.st_mtim.tv_sec) * 10'000'000ULL +
                             static_cast<FileTime>(st.st_mtim.tv_nsec) / 100;
    entry.stamp.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    entry.owned = st.st_uid == ::geteuid();
    return true;
  }
  return false;
}

std::optional<std::string_view> FolderFiles::read(const Entry& entry, std::size_t limit) {
  if (!state_) return std::nullopt;
  // O_NONBLOCK: a pipe put there since the listing must not stall the reader; O_NOFOLLOW:
  // nor may a link put there send the read elsewhere.
  const linux_fd::Fd file(::openat(state_->dir.get(), entry.name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::nullopt;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
  // The room only grows, so a folder of small files is read without allocating.
  std::string& text = state_->text;
  if (text.empty()) text.resize(kFirstRoom);
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (got > limit) return std::nullopt;
      text.resize(text.size() * 2);
    }
    const std::size_t room = text.size() - got;
    const ssize_t n = ::read(file.get(), text.data() + got, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
    // A regular file reads short only at its end, so a small file costs one read and no
    // second one to find the end.
    if (static_cast<std::size_t>(n) < room) break;
  }
  // Grown past the limit since it was looked at.
  if (got > limit) return std::nullopt;
  return std::string_view(text.data(), got);
}

void FolderFiles::remove(const Entry& entry) {
  if (!state_) return;
  const int dir = state_->dir.get();
  if (::unlinkat(dir, entry.name.c_str(), 0) != 0 && errno == EISDIR) {
    (void)::unlinkat(dir, entry.name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace lw::os
