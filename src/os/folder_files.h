// The files of one folder read one after another, for a folder that is read in full at
// every tick: each file is opened by its own name through a handle of the folder instead
// of by its whole path, and nothing is allocated per entry but its name.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lw::os {

class FolderFiles {
 public:
  // Opens `folder` (following a link, as any path does). Not open when it is missing or
  // is no folder.
  explicit FolderFiles(const std::filesystem::path& folder);
  ~FolderFiles();
  FolderFiles(const FolderFiles&) = delete;
  FolderFiles& operator=(const FolderFiles&) = delete;

  struct Entry {
    std::filesystem::path::string_type name;
    // A regular file, or a link that leads to one.
    bool regular_file = false;
  };

  // The next entry but "." and "..", in the order the system lists them; false at the
  // end, on an error, or when the folder is not open.
  bool next(Entry& entry);

  // The whole content of the entry (following a link), valid until the next read; nothing
  // when it cannot be read. It never waits for a writer: an entry that has become a pipe
  // since it was listed reads as empty or not at all.
  std::optional<std::string_view> read(const Entry& entry);

  // Deletes the entry: a file or a link itself, or an empty folder. Errors are ignored.
  void remove(const Entry& entry);

 private:
  struct State;
  std::unique_ptr<State> state_;
  // The room of the last listing on this thread, kept for the next one where the system's
  // part allows it: a folder read at every tick then costs no allocation.
  static std::unique_ptr<State>& spare();
};

}  // namespace lw::os
