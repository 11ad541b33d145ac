// The processes the lid-closed measures slowed or paused, as touched.json keeps them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"
#include "settings/kept_records.h"

namespace lw {

inline constexpr const char* kTouchedFile = "touched.json";
// `previous` while the priority before is not known (and for paused processes).
inline constexpr std::int64_t kUnknownPrevious = -9223372036854775807;

struct Touched {
  std::uint32_t pid = 0;
  std::string exe;           // app name
  os::FileTime start = 0;    // with pid, the identity of the process
  bool paused = false;       // false: slowed
  std::int64_t previous = kUnknownPrevious;  // the priority before it was slowed
  std::optional<std::string> unit;           // kept for files of other builds; written null
  bool operator==(const Touched&) const = default;
};

// Text that is not a JSON array reads as no entries; an entry without a usable pid,
// start, app name or state is left out, so a damaged file never makes this program
// touch a process it cannot name exactly.
std::vector<Touched> read_touched(std::string_view text);
std::string touched_text(const std::vector<Touched>& list);

// How the menu names a process not put back yet: "slack (pid 4242, paused)".
std::string touched_row(const Touched& t);

// touched.json as found: the entries that can be read, and whether that was all of it
// (an empty file, text that is not a JSON array, one entry left out, a folder or link in
// its place all leave some of it unread: it may name processes still slowed or paused).
struct TouchedFile {
  std::vector<Touched> list;
  RecordDisk disk;
};
TouchedFile read_touched_file(const std::filesystem::path& dir);
std::vector<Touched> load_touched(const std::filesystem::path& dir);

// Writes the list, or deletes the file when the list is empty. The error of the write.
// A touched.json that `disk` says could not be read in full is kept: left as it is while
// the list is empty, set aside (touched.broken-<seconds>.json) before a list must be
// written; `disk` follows. The two-argument form looks at the file first.
std::optional<std::string> save_touched(const std::filesystem::path& dir, const std::vector<Touched>& list,
                                        RecordDisk& disk);
std::optional<std::string> save_touched(const std::filesystem::path& dir, const std::vector<Touched>& list);

}  // namespace lw
