#include "heartbeat.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <system_error>
#include <vector>

#include "common/json_file.h"
#include "power/markers.h"

namespace lw::cli {
namespace {

constexpr std::int64_t kFileTicksPerSecond = 10'000'000;

std::optional<std::uint64_t> parse_unsigned(std::string_view word) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\n' && text[j] != '\r' && text[j] != '\t') ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

// The real clock as a file time, to set beside a file's own time.
os::FileTime real_now() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  return os::kUnixEpochAsFileTime + static_cast<os::FileTime>(std::max<std::int64_t>(since_epoch, 0)) * 10;
}

}  // namespace

bool heartbeat_shows_app_gone(std::string_view text, std::int64_t age_seconds, const RunningStart& running_start) {
  const bool stale = age_seconds > kHeartbeatStaleSeconds;
  const auto words = words_of(text);
  if (words.size() != 3) return stale;
  const auto pid = parse_unsigned(words[1]);
  const auto start = parse_unsigned(words[2]);
  if (!pid || !start || *pid > std::numeric_limits<std::uint32_t>::max()) return stale;
  const auto running = running_start(static_cast<std::uint32_t>(*pid));
  if (!running) return true;
  // 0: the app could not read its own start, so the pid alone cannot tell it from a
  // process that took the pid over.
  if (*start == 0) return stale;
  // Its own process still runs: a heartbeat that went stale while the laptop slept, or
  // during one long tick, is no proof that it is gone, so the request's wait decides.
  return *running != *start;
}

bool app_gone(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kAliveFile;
  const auto stamp = os::file_stamp(path);
  if (!stamp) {
    std::error_code ec;
    // A file there that cannot be read proves nothing either way.
    return !std::filesystem::exists(path, ec) && !ec;
  }
  const auto text = read_file(path);
  if (!text) return false;
  // Age by the file's time, never by the first number inside: that one is on the app's
  // clock, which a simulated laptop moves away from the real one.
  const os::FileTime now = real_now();
  const std::int64_t age =
      now > stamp->write_time ? static_cast<std::int64_t>((now - stamp->write_time) / kFileTicksPerSecond) : 0;
  return heartbeat_shows_app_gone(*text, age, [](std::uint32_t pid) { return os::real_running_start(pid); });
}

}  // namespace lw::cli
