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
  linux_fd::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    entry.name.assign(found->d_name);
    bool regular = found->d_type == DT_REG;
    // The listing tells what a link leads to only by asking, and some file systems tell
    // nothing at all.
    if (found->d_type == DT_LNK || found->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(state_->dir.get(), found->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    entry.regular_file = regular;
    return true;
  }
  return false;
}

std::optional<std::string_view> FolderFiles::read(const Entry& entry) {
  if (!state_) return std::nullopt;
  // O_NONBLOCK: a pipe put there since the listing must not stall the reader.
  const linux_fd::Fd file(
      ::openat(state_->dir.get(), entry.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::nullopt;
  // The room only grows, so a folder of small files is read without allocating.
  std::string& text = state_->text;
  if (text.empty()) text.resize(kFirstRoom);
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) text.resize(text.size() * 2);
    const std::size_t room = text.size() - got;
    const ssize_t n = ::read(file.get(), text.data() + got, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
    // A regular file reads short only at its end, so a small file costs one read and no
    // second one to find the end. (A pipe reads short at any time: it was no regular file
    // when listed, and is read no further.)
    if (static_cast<std::size_t>(n) < room) break;
  }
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
