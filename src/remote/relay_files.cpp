#include "remote/relay_files.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <unordered_set>

#include "common/json_file.h"
#include "common/text.h"
#include "settings/files.h"

namespace lw::remote {
namespace {

constexpr std::size_t kMaxCursorDigits = 12;

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// Both files are written in place: a new file and a rename each time would cost more than
// the rest of handling a command. Never through a link, owner-only, and on a full disk
// the old text stays whole; the next write after the disk has room again catches up.
void overwrite(const std::filesystem::path& path, std::string_view content) {
  (void)os::overwrite_private_file(path, content);
}

}  // namespace

std::optional<std::string> parse_cursor(std::string_view text) {
  std::string cursor = trim(text);
  if (cursor.size() > kMaxCursorDigits || !all_digits(cursor)) return std::nullopt;
  return cursor;
}

std::optional<std::string> read_cursor(const std::filesystem::path& dir) {
  const auto text = read_data_file(dir / kCursorFile);
  if (!text) return std::nullopt;
  return parse_cursor(*text);
}

void write_cursor(const std::filesystem::path& dir, std::string_view cursor) {
  overwrite(dir / kCursorFile, cursor);
}

std::vector<SeenEntry> parse_seen(std::string_view text) {
  std::vector<SeenEntry> seen;
  std::unordered_set<std::string_view> ids;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A file saved by a Windows editor ends its lines with "\r\n".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, tab);
    const std::string_view time = line.substr(tab + 1);
    if (id.empty() || id.size() > kMaxIdBytes || !all_digits(time)) continue;
    std::uint64_t t = 0;
    const auto [ptr, ec] = std::from_chars(time.data(), time.data() + time.size(), t);
    if (ec != std::errc() || ptr != time.data() + time.size()) continue;
    if (!ids.insert(id).second) continue;
    seen.push_back({std::string(id), t});
  }
  return seen;
}

std::string seen_text(const std::vector<SeenEntry>& seen) {
  std::size_t size = 0;
  for (const SeenEntry& entry : seen) size += entry.id.size() + 22;
  std::string text(size, '\0');
  char* out = text.data();
  for (const SeenEntry& entry : seen) {
    // An id holding a tab or a line break cannot be written in this line format without
    // turning into other entries; it stays remembered in memory only.
    if (std::any_of(entry.id.begin(), entry.id.end(), [](char c) { return c == '\t' || c == '\n'; })) continue;
    out = std::copy(entry.id.begin(), entry.id.end(), out);
    *out++ = '\t';
    out = std::to_chars(out, out + 20, entry.t).ptr;
    *out++ = '\n';
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
  return text;
}

std::vector<SeenEntry> read_seen(const std::filesystem::path& dir) {
  const auto text = read_data_file(dir / kSeenFile);
  if (!text) return {};
  return parse_seen(*text);
}

void write_seen(const std::filesystem::path& dir, const std::vector<SeenEntry>& seen) {
  overwrite(dir / kSeenFile, seen_text(seen));
}

void write_seen_text(const std::filesystem::path& dir, std::string_view text) { overwrite(dir / kSeenFile, text); }

}  // namespace lw::remote
