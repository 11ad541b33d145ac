// The data directory is the person's alone: its folder and everything the program writes
// there can be read by nobody else (0700 and 0600 on Linux; on Windows the profile's own
// access rules, which every file inherits, and which nothing here widens), and nothing
// found in it is followed through a link or junction, whoever put it there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/os.h"

namespace lw::os {

// Makes `dir` (and any missing folders above it) and leaves it for its owner alone: a
// folder of this user's that others may enter is tightened. The error when it is not a
// folder of this user's afterwards (a link or junction in its place counts as none).
std::optional<std::string> make_private_dir(const std::filesystem::path& dir);

// Tightens what an earlier version (or a wider umask) left readable by others: every file
// and folder of this user's in `dir`, and in its folders one level down. Links and what
// belongs to others are left alone.
void tighten_private_tree(const std::filesystem::path& dir);

// One file of the data directory as read: missing, its bytes, or refused (a link or
// junction, a folder or device, larger than the limit, or unreadable), with its stamp
// when it exists.
struct FileRead {
  enum class Kind { missing, text, refused };
  Kind kind = Kind::missing;
  std::string text;
  std::optional<FileStamp> stamp;
  bool operator==(const FileRead&) const = default;
};

// Reads `path` without following a link in its place and without waiting on a pipe; a
// file larger than `limit` bytes is refused unread.
FileRead read_private_file(const std::filesystem::path& path, std::size_t limit);

// The stamp of the entry itself (a link's own, not what it points at); nothing when
// there is none.
std::optional<FileStamp> private_file_stamp(const std::filesystem::path& path);

// When the entry was last read, as the file system keeps it (often coarsely, or only for
// the first read after a write); nothing when there is no entry.
std::optional<FileTime> private_file_read_time(const std::filesystem::path& path);

// Rewrites `path` in place, for files written after every event where a new file and a
// rename each time would cost more than the event itself (the relay's cursor): opened
// without following a link, owner-only when made, cut to the new length.
std::optional<std::string> overwrite_private_file(const std::filesystem::path& path, std::string_view content);

}  // namespace lw::os
