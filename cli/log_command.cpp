#include "log_command.h"

#include <chrono>
#include <deque>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "commands.h"
#include "common/paths.h"
#include "common/text.h"
#include "log/event_log.h"
#include "requester.h"

namespace lw::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kFollowPoll{500};

// The bytes of `file` from `offset` on; empty when it cannot be read.
std::string read_from(const fs::path& file, std::uint64_t offset) {
  // As everything in the data directory: a link in the log's place is not followed.
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint64_t size_of(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

bool is_file(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

// Prints each complete line of `pending` (a person's terminal gets no control characters
// from it, whoever wrote the file) and keeps an unfinished one for later.
void print_lines(std::string& pending, Console& console) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', from)) {
    out += printable(std::string_view(pending).substr(from, end - from)) + "\n";
    from = end + 1;
  }
  pending.erase(0, from);
  if (!out.empty()) console.out(out);
}

}  // namespace

int run_log(const fs::path& data_dir, std::optional<std::size_t> last, bool follow, Console& console,
            const std::function<bool()>& keep_following) {
  const fs::path current = data_dir / kLogFile;
  const fs::path older = data_dir / kOldLogFile;
  if (!is_file(current) && !is_file(older) && !follow) {
    console.err(fmt::format("lidwarden: there is no log yet in {}; Lidwarden writes {} once it runs.\n",
                            path_to_utf8(data_dir), kLogFile));
    return kExitNoApp;
  }
  std::uint64_t offset = size_of(current);
  std::string text = read_from(older, 0) + read_from(current, 0).substr(0, offset);
  if (last) {
    // Only the last N lines: walk back over N line ends (the text's own last one aside).
    std::size_t start = text.size();
    if (start > 0 && text.back() == '\n') --start;
    std::size_t lines = 0;
    while (start > 0 && lines < *last) {
      const std::size_t end = text.rfind('\n', start - 1);
      ++lines;
      start = end == std::string::npos ? 0 : end;
    }
    if (lines == *last && start > 0) ++start;  // after the line end that ends the line before
    if (*last == 0) start = text.size();
    text.erase(0, start);
  }
  print_lines(text, console);
  if (!text.empty() && !follow) console.out(printable(text) + "\n");
  if (!follow) return kExitOk;
  std::string pending = text;
  while (keep_following()) {
    const std::uint64_t size = size_of(current);
    if (size < offset) {
      // The app started a new file: the rest of the old one first (it is lidwarden.old.log now).
      pending += read_from(older, offset);
      offset = 0;
    }
    if (size > offset) {
      pending += read_from(current, offset).substr(0, size - offset);
      offset = size;
    }
    print_lines(pending, console);
  }
  return kExitOk;
}

int run_log(std::optional<std::size_t> last, bool follow, Console& console) {
  return run_log(app_data_dir(), last, follow, console, [] {
    std::this_thread::sleep_for(kFollowPoll);
    return true;
  });
}

}  // namespace lw::cli
