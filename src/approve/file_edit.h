// Reading and rewriting files that belong to other programs: every write is a whole new
// file moved into place, and only over the very bytes we read earlier.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lw::approve {

// Writes a whole file; gives the user-facing sentence on failure. A parameter so tests
// can fail a write or change a file at the moment we write.
using WriteFile = std::function<std::optional<std::string>(const std::filesystem::path&, std::string_view)>;

struct TextRead {
  enum class Kind { text, missing, failed };
  Kind kind = Kind::missing;
  std::string text;   // the bytes, for `text`
  std::string error;  // the system's own words, for `failed`
};
TextRead read_text(const std::filesystem::path& path);

// Creates the folder when missing, writes "<stem>.lidwarden-tmp<pid>" beside the target,
// flushes it to disk and moves it over the target; a failure removes the temporary file
// and gives "Couldn't write {path}: {error}" (or, for the folder, the error itself).
std::optional<std::string> write_replacing(const std::filesystem::path& path, std::string_view bytes);

// Writes `new_text` only while the file still holds `earlier` (nothing: still missing).
// `label` names the file in the sentences people read.
std::optional<std::string> write_if_unchanged(const std::filesystem::path& path,
                                              const std::optional<std::string>& earlier,
                                              std::string_view new_text, std::string_view label,
                                              const WriteFile& write);

}  // namespace lw::approve
