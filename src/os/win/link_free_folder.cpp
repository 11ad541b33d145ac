// Folders that other programs drop files into. The folder is held open without delete
// sharing while we work in it, so it cannot be swapped for a junction meanwhile; entries
// are opened with FILE_FLAG_OPEN_REPARSE_POINT and checked on the handle, and links are
// deleted as links, never entered.
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"
#include "os/win/clock.h"
#include "os/win/handle.h"
#include "os/win/reparse.h"
#include "os/win/text.h"

namespace lw::os {
namespace {

// Folders nested deeper than this inside a junk entry are left in place.
constexpr int kDeepestRemoval = 32;

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

bool is_dot_or_dotdot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool remove_path(const std::wstring& path, DWORD attributes, int depth);

bool remove_file(const std::wstring& path, DWORD attributes) {
  if (::DeleteFileW(path.c_str()) || gone(::GetLastError())) return true;
  // A read-only file refuses deletion; links never get here, so this touches the file itself.
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  ::SetFileAttributesW(path.c_str(), (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL);
  return ::DeleteFileW(path.c_str()) || gone(::GetLastError());
}

void empty_folder(const std::wstring& dir, int depth) {
  WIN32_FIND_DATAW entry{};
  const std::wstring pattern = dir + L"\\*";
  const win::FindHandle find(
      ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
  if (!find) return;
  do {
    if (is_dot_or_dotdot(entry.cFileName)) continue;
    (void)remove_path(dir + L"\\" + entry.cFileName, entry.dwFileAttributes, depth + 1);
  } while (::FindNextFileW(find.get(), &entry));
}

// `attributes` are the entry's own, as listed: a reparse point is removed as itself.
bool remove_path(const std::wstring& path, DWORD attributes, int depth) {
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!folder) return remove_file(path, attributes);
  // RemoveDirectoryW takes a junction or folder link away without touching its target.
  if (::RemoveDirectoryW(path.c_str()) || gone(::GetLastError())) return true;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || depth >= kDeepestRemoval) return false;
  empty_folder(path, depth);
  return ::RemoveDirectoryW(path.c_str()) || gone(::GetLastError());
}

}  // namespace

LinkFreeFolder::LinkFreeFolder(const std::filesystem::path& parent, std::string_view name) {
  // The full name goes together on the stack: the engine opens the request folder four
  // times a second, mostly to find it missing or empty.
  const std::wstring& base = parent.native();
  const bool separator = !base.empty() && base.back() != L'\\' && base.back() != L'/';
  wchar_t small[MAX_PATH];
  std::wstring large;
  const std::size_t length = base.size() + (separator ? 1 : 0) + name.size();
  wchar_t* path = small;
  if (length + 1 > std::size(small)) {
    large.resize(length + 1);
    path = large.data();
  }
  std::copy(base.begin(), base.end(), path);
  if (separator) path[base.size()] = L'\\';
  // The name is plain ASCII.
  std::transform(name.begin(), name.end(), path + length - name.size(),
                 [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
  path[length] = L'\0';
  // Listing access without delete sharing keeps the folder where it is while we hold it.
  win::KernelHandle folder(::CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) return;
  DWORD attributes = 0;
  DWORD tag = 0;
  if (!win::attributes_of(folder.get(), attributes, tag)) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || win::is_name_surrogate(attributes, tag)) return;
  dir_ = std::filesystem::path(path);
  handle_ = reinterpret_cast<std::intptr_t>(folder.release());
}

LinkFreeFolder::~LinkFreeFolder() {
  if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

bool LinkFreeFolder::is_open() const { return handle_ != -1; }

bool LinkFreeFolder::list(std::vector<FolderEntry>& out) {
  return each([&out](const FolderEntry& entry) { out.push_back(entry); });
}

bool LinkFreeFolder::each(const std::function<void(const FolderEntry&)>& visit) {
  if (handle_ == -1) return false;
  listed_ = true;  // every listing starts over by itself
  WIN32_FIND_DATAW entry{};
  const std::wstring pattern = dir_.native() + L"\\*";
  const win::FindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                                nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!find) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  FolderEntry item;
  do {
    if (is_dot_or_dotdot(entry.cFileName)) continue;
    item.native_name = entry.cFileName;
    item.name = win::narrow(item.native_name);
    // dwReserved0 holds the reparse tag when the entry is a reparse point.
    if (win::is_name_surrogate(entry.dwFileAttributes, entry.dwReserved0)) {
      item.kind = EntryKind::link;
    } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      item.kind = EntryKind::folder;
    } else {
      item.kind = EntryKind::file;
    }
    item.size = (static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    item.write_time = win::as_file_time(entry.ftLastWriteTime);
    visit(item);
  } while (::FindNextFileW(find.get(), &entry));
  return true;
}

std::optional<std::string> LinkFreeFolder::read(const FolderEntry& entry, std::size_t limit) {
  if (handle_ == -1) return std::nullopt;
  const std::wstring path = dir_.native() + L"\\" + entry.native_name;
  // Every sharing mode, so the companion tool is never refused; the reparse-point flag
  // opens a link itself, which the check below then turns away.
  win::KernelHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return std::nullopt;
  DWORD attributes = 0;
  DWORD tag = 0;
  if (!win::attributes_of(file.get(), attributes, tag)) return std::nullopt;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || win::is_name_surrogate(attributes, tag)) return std::nullopt;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return std::nullopt;
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) return std::nullopt;
  // One byte more than the size, to notice a file that is still growing.
  std::string text(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (got > limit) return std::nullopt;
      text.resize(std::min(limit + 1, got * 2));
    }
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - got, 1u << 20));
    if (!::ReadFile(file.get(), text.data() + got, want, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    got += n;
  }
  text.resize(got);
  return text;
}

bool LinkFreeFolder::remove(const FolderEntry& entry) {
  if (handle_ == -1) return false;
  const std::wstring path = dir_.native() + L"\\" + entry.native_name;
  // The entry's attributes as they are now, of the entry itself: a link is not followed.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return gone(::GetLastError());
  return remove_path(path, attributes, 0);
}

}  // namespace lw::os
