#include "power/markers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/json_file.h"
#include "settings/files.h"

namespace lw {
namespace {

// A decimal unsigned number, one leading "+" allowed, nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty() || word.front() < '0' || word.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !is_space(text[j])) ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

}  // namespace

std::string heartbeat_text(std::int64_t now_unix, std::uint32_t pid, os::FileTime start) {
  return std::to_string(now_unix) + " " + std::to_string(pid) + " " + std::to_string(start);
}

std::optional<std::string> write_heartbeat(const std::filesystem::path& dir, std::int64_t now_unix, std::uint32_t pid,
                     os::FileTime start) {
  // Not flushed to disk: a heartbeat lost to a power cut is as stale as it should be, and
  // a forced disk write every two seconds would cost battery.
  return write_replacing(dir / kAliveFile, heartbeat_text(now_unix, pid, start));
}

HeartbeatWriter::HeartbeatWriter(const std::filesystem::path& dir)
    : file_(dir / kAliveFile), temp_(temp_path_for(file_, os::current_process_id())) {}

std::optional<std::string> HeartbeatWriter::write(std::int64_t now_unix, std::uint32_t pid, os::FileTime start) {
  // The same text as heartbeat_text, made in place: three numbers of at most 20 digits.
  char text[64];
  const auto written = fmt::format_to_n(text, sizeof text, "{} {} {}", now_unix, pid, start);
  const std::size_t size = std::min(written.size, sizeof text);
  return write_replacing_through(file_, temp_, std::string_view(text, size));
}

bool heartbeat_alive(const std::optional<std::string>& heartbeat, std::int64_t now_unix,
                     os::Processes& processes) {
  if (!heartbeat) return false;
  const std::vector<std::string_view> words = words_of(*heartbeat);
  if (words.empty()) return false;
  const std::optional<std::uint64_t> written = parse_unsigned(words[0]);
  if (!written) return false;
  const std::uint64_t now = now_unix < 0 ? 0 : static_cast<std::uint64_t>(now_unix);
  const std::uint64_t age = now > *written ? now - *written : 0;
  if (words.size() == 3) {
    const auto pid = parse_unsigned(words[1]);
    const auto start = parse_unsigned(words[2]);
    if (!pid || !start || *pid > std::numeric_limits<std::uint32_t>::max() || *start == 0) return false;
    const auto running = processes.running_start(static_cast<std::uint32_t>(*pid));
    if (!running || *running != *start) return false;
    return age < 900;
  }
  return age < 90;
}

std::optional<std::string> write_hold_marker(const std::filesystem::path& dir, std::int64_t since_unix) {
  return write_atomic(dir / kHoldFile, std::to_string(since_unix));
}

void delete_hold_marker(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::remove(dir / kHoldFile, ignored);
}

}  // namespace lw
