// Folders that other programs drop files into, handled through a descriptor of the folder
// itself: every entry is looked at, read and deleted relative to it, with O_NOFOLLOW, so
// neither a link put in place of the folder nor one among its entries is ever followed.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "os/linux/fd.h"
#include "os/os.h"

namespace lw::os {
namespace {

using linux_fd::Fd;

// Folders nested deeper than this inside a junk entry are left in place rather than
// holding a descriptor per level.
constexpr int kDeepestRemoval = 32;

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

FileTime write_time_of(const struct stat& st) {
  const std::int64_t ticks = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100;
  return static_cast<FileTime>(static_cast<std::int64_t>(kUnixEpochAsFileTime) + ticks);
}

bool remove_at(int dir, const char* name, bool folder, int depth);

// Deletes everything inside an open folder; links are deleted as links.
void empty_folder(int dir, int depth) {
  std::vector<char> buffer(8 * 1024);
  linux_fd::DirEntries entries(dir, buffer.data(), buffer.size());
  while (const auto* entry = entries.next()) {
    if (is_dot_or_dotdot(entry->d_name)) continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    (void)remove_at(dir, entry->d_name, folder, depth + 1);
  }
}

bool remove_at(int dir, const char* name, bool folder, int depth) {
  if (!folder) {
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return true;
    // It became a folder since it was listed.
    if (errno != EISDIR && errno != EPERM) return false;
  }
  if (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  if (errno == ENOTDIR) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
  if (errno != ENOTEMPTY && errno != EEXIST) return false;
  if (depth >= kDeepestRemoval) return false;
  Fd sub(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return false;
  empty_folder(sub.get(), depth);
  return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

LinkFreeFolder::LinkFreeFolder(const std::filesystem::path& parent, std::string_view name) {
  // The full name goes together on the stack: the engine opens the request folder four
  // times a second, mostly to find it missing or empty.
  const std::string& base = parent.native();
  const bool separator = !base.empty() && base.back() != '/';
  const std::size_t length = base.size() + (separator ? 1 : 0) + name.size();
  char small[512];
  std::string large;
  char* path = small;
  if (length + 1 > sizeof small) {
    large.resize(length + 1);
    path = large.data();
  }
  std::memcpy(path, base.data(), base.size());
  if (separator) path[base.size()] = '/';
  std::memcpy(path + length - name.size(), name.data(), name.size());
  path[length] = '\0';
  handle_ = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

LinkFreeFolder::~LinkFreeFolder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool LinkFreeFolder::is_open() const { return handle_ >= 0; }

bool LinkFreeFolder::list(std::vector<FolderEntry>& out) {
  return each([&out](const FolderEntry& entry) { out.push_back(entry); });
}

bool LinkFreeFolder::each(const std::function<void(const FolderEntry&)>& visit) {
  if (handle_ < 0) return false;
  const int dir = static_cast<int>(handle_);
  // A second listing starts over.
  if (listed_ && ::lseek(dir, 0, SEEK_SET) != 0) return false;
  listed_ = true;
  // On the stack: an empty folder is listed without allocating.
  alignas(struct dirent64) char buffer[4 * 1024];
  linux_fd::DirEntries entries(dir, buffer, sizeof buffer);
  const uid_t me = ::geteuid();
  FolderEntry item;
  while (const auto* entry = entries.next()) {
    const char* name = entry->d_name;
    if (is_dot_or_dotdot(name)) continue;
    struct stat st {};
    // Gone since the listing: nothing to do about it.
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    item.name = name;
    item.native_name = name;
    item.kind = kind_of(st.st_mode);
    item.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    item.write_time = write_time_of(st);
    item.owned = st.st_uid == me;
    visit(item);
  }
  return true;
}

std::optional<std::string> LinkFreeFolder::read(const FolderEntry& entry, std::size_t limit) {
  if (handle_ < 0) return std::nullopt;
  // O_NONBLOCK: a pipe put there under a request's name must not stall the engine.
  Fd file(::openat(static_cast<int>(handle_), entry.native_name.c_str(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::nullopt;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (size > limit) return std::nullopt;
  // One byte more than the size, to notice a file that is still growing.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (got > limit) return std::nullopt;
      text.resize(std::min(limit + 1, got * 2));
    }
    const ssize_t n = ::read(file.get(), text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

bool LinkFreeFolder::remove(const FolderEntry& entry) {
  if (handle_ < 0) return false;
  return remove_at(static_cast<int>(handle_), entry.native_name.c_str(), entry.kind == EntryKind::folder, 0);
}

}  // namespace lw::os
