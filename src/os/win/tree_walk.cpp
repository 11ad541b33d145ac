// The newest last-write time below a folder, from the folder listings alone: a listing
// entry carries the time, so no file is opened.
#include <windows.h>

#include "os/os.h"
#include "os/win/clock.h"
#include "os/win/handle.h"

namespace lw::os {
namespace {

class Walk {
 public:
  Walk(int max_depth, std::size_t budget) : max_depth_(max_depth), budget_(budget) {}

  // Reads the entries of `dir`, which sit at `level`; false once the budget ran out.
  bool read(const std::wstring& dir, int level) {
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = dir + L"\\*";
    // The basic form skips the short 8.3 names, and large fetches cut round trips on
    // network folders.
    const win::FindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                                  FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return true;
    do {
      // Every entry read costs one, "." and ".." too.
      if (budget_ == 0) return false;
      --budget_;
      if (entry.cFileName[0] == L'.') continue;
      const FileTime time = win::as_file_time(entry.ftLastWriteTime);
      if (!found_ || time > newest_) newest_ = time;
      found_ = true;
      // Links and junctions are reparse points: never entered, so a link to a big tree
      // (or a loop) costs nothing.
      const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      if (folder && level < max_depth_ && !read(dir + L"\\" + entry.cFileName, level + 1)) return false;
    } while (::FindNextFileW(find.get(), &entry));
    return true;
  }

  std::optional<FileTime> result() const { return found_ ? std::optional(newest_) : std::nullopt; }

 private:
  int max_depth_;
  std::size_t budget_;
  FileTime newest_ = 0;
  bool found_ = false;
};

}  // namespace

std::optional<FileTime> newest_write_time_under(const std::filesystem::path& dir, int max_depth,
                                                std::size_t budget) {
  try {
    std::wstring root = dir.native();
    while (root.size() > 1 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
    if (root.empty()) return std::nullopt;
    Walk walk(max_depth, budget);
    walk.read(root, 1);
    return walk.result();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lw::os
