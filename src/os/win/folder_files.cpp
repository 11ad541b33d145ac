// Windows opens files by path only: the folder is held open as a link-free folder, which
// lists, reads and deletes without following a link or junction.
#include "os/folder_files.h"

#include <vector>

#include "common/paths.h"

namespace lw::os {

struct FolderFiles::State {
  State(const std::filesystem::path& parent, const std::string& name) : folder(parent, name) {}
  LinkFreeFolder folder;
  std::vector<FolderEntry> entries;
  std::size_t at = 0;
  std::string text;
};

FolderFiles::FolderFiles(const std::filesystem::path& folder) {
  auto state = std::make_unique<State>(folder.parent_path(), path_to_utf8(folder.filename()));
  if (!state->folder.is_open() || !state->folder.list(state->entries)) return;
  state_ = std::move(state);
}

FolderFiles::~FolderFiles() = default;

// The standard library's listing allocates anyway: nothing is kept.
std::unique_ptr<FolderFiles::State>& FolderFiles::spare() {
  thread_local std::unique_ptr<State> kept;
  return kept;
}

bool FolderFiles::next(Entry& entry) {
  if (!state_ || state_->at >= state_->entries.size()) return false;
  const FolderEntry& found = state_->entries[state_->at++];
  entry.name = found.native_name;
  entry.regular_file = found.kind == EntryKind::file;
  entry.stamp = FileStamp{found.write_time, found.size};
  entry.owned = found.owned;
  return true;
}

std::optional<std::string_view> FolderFiles::read(const Entry& entry, std::size_t limit) {
  if (!state_) return std::nullopt;
  FolderEntry wanted;
  wanted.native_name = entry.name;
  wanted.kind = entry.regular_file ? EntryKind::file : EntryKind::other;
  auto text = state_->folder.read(wanted, limit);
  if (!text) return std::nullopt;
  state_->text = std::move(*text);
  return std::string_view(state_->text);
}

void FolderFiles::remove(const Entry& entry) {
  if (!state_) return;
  FolderEntry wanted;
  wanted.native_name = entry.name;
  wanted.kind = entry.regular_file ? EntryKind::file : EntryKind::other;
  (void)state_->folder.remove(wanted);
}

}  // namespace lw::os
