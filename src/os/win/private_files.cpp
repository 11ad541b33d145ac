// On Windows the data directory lies in the person's profile, whose access rules keep
// other users out, and every file made in it inherits them: nothing here changes them.
// What is left is never to follow a link or junction found there.
#include "os/private_files.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

#include "os/file_writes.h"
#include "os/win/clock.h"
#include "os/win/handle.h"
#include "os/win/reparse.h"
#include "os/win/text.h"
#include "os/win/write_all.h"

namespace lw::os {
namespace {

bool gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Opens the entry itself, never what a link or junction in its place points at.
win::KernelHandle open_itself(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD flags = 0) {
  return win::KernelHandle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, disposition, FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr));
}

// A plain file or folder, as `folder` asks; links and junctions are neither.
bool is_plain(HANDLE handle, bool folder) {
  DWORD attributes = 0;
  DWORD tag = 0;
  if (!win::attributes_of(handle, attributes, tag) || win::is_name_surrogate(attributes, tag)) return false;
  return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folder;
}

std::optional<FileStamp> stamp_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  FileStamp stamp;
  stamp.write_time = win::as_file_time(info.ftLastWriteTime);
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return stamp;
}

}  // namespace

std::optional<std::string> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const win::KernelHandle folder = open_itself(dir, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!folder) return win::step_error("open", ::GetLastError());
  if (!is_plain(folder.get(), true)) return std::string("it is a link or not a folder");
  return std::nullopt;
}

void tighten_private_tree(const std::filesystem::path&) {
  // The profile's rules already apply to everything in it.
}

FileRead read_private_file(const std::filesystem::path& path, std::size_t limit) {
  FileRead read;
  const win::KernelHandle file = open_itself(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) {
    if (gone(::GetLastError())) return read;
    read.kind = FileRead::Kind::refused;
    read.stamp = private_file_stamp(path);
    return read;
  }
  read.kind = FileRead::Kind::refused;
  read.stamp = stamp_of(file.get());
  if (!read.stamp || !is_plain(file.get(), false) || read.stamp->size > limit) return read;
  // One byte more than the size, to notice a file that is still growing past the limit.
  std::string text(static_cast<std::size_t>(read.stamp->size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (got > limit) return read;
      text.resize(std::min(limit + 1, got * 2));
    }
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - got, 1u << 20));
    if (!::ReadFile(file.get(), text.data() + got, want, &n, nullptr)) return read;
    if (n == 0) break;
    got += n;
  }
  text.resize(got);
  read.kind = FileRead::Kind::text;
  read.text = std::move(text);
  return read;
}

std::optional<FileStamp> private_file_stamp(const std::filesystem::path& path) {
  // The attributes of the entry itself: a link's own.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  FileStamp stamp;
  stamp.write_time = win::as_file_time(data.ftLastWriteTime);
  stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return stamp;
}

std::optional<FileTime> private_file_read_time(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return win::as_file_time(data.ftLastAccessTime);
}

std::optional<std::string> overwrite_private_file(const std::filesystem::path& path, std::string_view content) {
  if (auto full = disk_full_for(path)) return "write: " + *full;
  win::KernelHandle file = open_itself(path, GENERIC_WRITE, OPEN_ALWAYS);
  if (!file) return win::step_error("open", ::GetLastError());
  if (!is_plain(file.get(), false)) {
    // A link in the file's place is taken away as itself, and the file made afresh.
    file.reset();
    if (!::DeleteFileW(path.c_str())) return win::step_error("open", ERROR_CANT_ACCESS_FILE);
    file = open_itself(path, GENERIC_WRITE, OPEN_ALWAYS);
    if (!file || !is_plain(file.get(), false)) return win::step_error("open", ERROR_CANT_ACCESS_FILE);
  }
  if (auto error = win::write_all(file.get(), content)) return error;
  if (!::SetEndOfFile(file.get())) return win::step_error("truncate", ::GetLastError());
  return std::nullopt;
}

}  // namespace lw::os
