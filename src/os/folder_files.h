// The files of one folder read one after another, for a folder that is read in full at
// every tick: each file is opened by its own name through a handle of the folder instead
// of by its whole path, and nothing is allocated per entry but its name. Other programs
// drop files here, so nothing is followed through a link or junction: not the folder,
// not an entry.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/os.h"

namespace lw::os {

class FolderFiles {
 public:
  // Opens `folder`. Not open when it is missing, is no folder, or is a link or junction.
  explicit FolderFiles(const std::filesystem::path& folder);
  ~FolderFiles();
  FolderFiles(const FolderFiles&) = delete;
  FolderFiles& operator=(const FolderFiles&) = delete;

  struct Entry {
    std::filesystem::path::string_type name;
    // A plain file: not a folder, device or pipe, nor a link whatever it leads to.
    bool regular_file = false;
    // The entry's own last write and size, for telling whether it changed since it was
    // last read.
    FileStamp stamp;
    // Belongs to the user this program runs as.
    bool owned = true;
  };

  // The next entry but "." and "..", in the order the system lists them; false at the
  // end, on an error, or when the folder is not open.
  bool next(Entry& entry);

  // The whole content of a plain file of at most `limit` bytes, valid until the next read;
  // nothing when it cannot be read, is larger or is no plain file (a link is not
  // followed). It never waits for a writer: an entry that has become a pipe since it was
  // listed reads as nothing.
  std::optional<std::string_view> read(const Entry& entry, std::size_t limit);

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
