// remote-cursor and remote-seen: where the relay stream resumes, and the command ids
// already handled. Both are rewritten whole, in place, after the events that change them;
// write failures are ignored (the next event writes again).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lw::remote {

inline constexpr char kCursorFile[] = "remote-cursor";
inline constexpr char kSeenFile[] = "remote-seen";
// A command id is 1 to 64 bytes.
inline constexpr std::size_t kMaxIdBytes = 64;

struct SeenEntry {
  std::string id;
  std::uint64_t t = 0;
  bool operator==(const SeenEntry&) const = default;
};

// The cursor when the text, trimmed, is 1 to 12 ASCII digits.
std::optional<std::string> parse_cursor(std::string_view text);
std::optional<std::string> read_cursor(const std::filesystem::path& dir);
void write_cursor(const std::filesystem::path& dir, std::string_view cursor);

// One entry per line "id<TAB>t"; lines with an id outside 1..64 bytes or a time that is
// not decimal digits are skipped, and a repeated id keeps its first line.
std::vector<SeenEntry> parse_seen(std::string_view text);
std::string seen_text(const std::vector<SeenEntry>& seen);
std::vector<SeenEntry> read_seen(const std::filesystem::path& dir);
void write_seen(const std::filesystem::path& dir, const std::vector<SeenEntry>& seen);
// The same with the text seen_text gave.
void write_seen_text(const std::filesystem::path& dir, std::string_view text);

}  // namespace lw::remote
