// The processes the lid-closed measures slowed or paused, as touched.json keeps them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"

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

std::vector<Touched> load_touched(const std::filesystem::path& dir);
// Whether touched.json is there but cannot be read, or is not a JSON array: it may name
// processes still slowed or paused, so it is kept until it can be read.
bool touched_unreadable(const std::filesystem::path& dir);
// Writes the list, or deletes the file when the list is empty. The error of the write;
// an unreadable touched.json is neither deleted nor replaced (kTouchedUnreadable).
std::optional<std::string> save_touched(const std::filesystem::path& dir, const std::vector<Touched>& list);
inline constexpr const char* kTouchedUnreadable = "Lidwarden can't read it, so it keeps it as it is";

}  // namespace lw
