// Windows opens files by path only, so the folder is walked with the standard library.
#include "os/folder_files.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace lw::os {

struct FolderFiles::State {
  std::filesystem::path folder;
  std::filesystem::directory_iterator at;
  std::string text;
};

FolderFiles::FolderFiles(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator at(folder, ec);
  if (ec) return;
  state_ = std::make_unique<State>(State{folder, std::move(at), {}});
}

FolderFiles::~FolderFiles() = default;

// The standard library's listing allocates anyway: nothing is kept.
std::unique_ptr<FolderFiles::State>& FolderFiles::spare() {
  thread_local std::unique_ptr<State> kept;
  return kept;
}

bool FolderFiles::next(Entry& entry) {
  if (!state_ || state_->at == std::filesystem::directory_iterator()) return false;
  const std::filesystem::directory_entry& found = *state_->at;
  entry.name = found.path().filename().native();
  std::error_code ec;
  entry.regular_file = found.is_regular_file(ec);
  state_->at.increment(ec);
  // A listing that fails half-way ends here.
  if (ec) state_->at = std::filesystem::directory_iterator();
  return true;
}

std::optional<std::string_view> FolderFiles::read(const Entry& entry) {
  if (!state_) return std::nullopt;
  std::ifstream in(state_->folder / entry.name, std::ios::binary);
  if (!in) return std::nullopt;
  state_->text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return std::string_view(state_->text);
}

void FolderFiles::remove(const Entry& entry) {
  if (!state_) return;
  std::error_code ignored;
  std::filesystem::remove(state_->folder / entry.name, ignored);
}

}  // namespace lw::os
