#include "engine/commands/queue.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/paths.h"
#include "os/os.h"
#include "settings/files.h"

namespace lw {
namespace {

constexpr std::string_view kRequestSuffix = ".json";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kMaxIdLength = 40;

struct Request {
  std::string id;
  std::string cmd;
  Json args;
  os::FileTime written = 0;  // orders the requests of one pass
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whole Unix seconds, rounded down, of a file time.
std::int64_t unix_seconds_of(os::FileTime time) {
  constexpr auto kMax = static_cast<os::FileTime>(std::numeric_limits<std::int64_t>::max());
  const std::int64_t ticks = static_cast<std::int64_t>(std::min(time, kMax));
  const std::int64_t since = ticks - static_cast<std::int64_t>(os::kUnixEpochAsFileTime);
  constexpr std::int64_t kPerSecond = 10'000'000;
  return since >= 0 ? since / kPerSecond : -((-since + kPerSecond - 1) / kPerSecond);
}

// Whole seconds since the entry was last written; a time in the future counts as 0.
std::int64_t age_of(const os::FolderEntry& entry, std::int64_t now_unix) {
  const std::int64_t age = now_unix - unix_seconds_of(entry.write_time);
  return age > 0 ? age : 0;
}

// The command name and arguments of a parsed request: anything but an object, a "cmd"
// that is no string and "args" that are no object all fall back to empty.
void take_command(const Json& value, Request& request) {
  request.args = Json::object();
  if (!value.is_object()) return;
  if (const auto cmd = value.find("cmd"); cmd != value.end() && cmd->is_string()) {
    request.cmd = cmd->get<std::string>();
  }
  if (const auto args = value.find("args"); args != value.end() && args->is_object()) request.args = *args;
}

// Reads and deletes one entry named like a request; nothing when it is dropped. Either
// way the entry is deleted (or at least tried).
std::optional<Request> take_request(os::LinkFreeFolder& folder, const os::FolderEntry& entry,
                                    std::int64_t now_unix) {
  if (entry.kind == os::EntryKind::folder || entry.kind == os::EntryKind::link || entry.size > kMaxRequestBytes) {
    (void)folder.remove(entry);
    return std::nullopt;
  }
  const std::string_view id = std::string_view(entry.name).substr(0, entry.name.size() - kRequestSuffix.size());
  if (!is_valid_request_id(id) || age_of(entry, now_unix) > kRequestMaxAgeSeconds) {
    (void)folder.remove(entry);
    return std::nullopt;
  }
  const std::optional<std::string> text = folder.read(entry, kMaxRequestBytes);
  const bool deleted = folder.remove(entry);
  if (!text) return std::nullopt;
  // A request whose file cannot be deleted would run again on every pass.
  if (!deleted) return std::nullopt;
  const std::optional<Json> value = parse_json_sorted(*text);
  if (!value) return std::nullopt;
  Request request;
  request.id = std::string(id);
  request.written = entry.write_time;
  take_command(*value, request);
  return request;
}

std::optional<std::string> write_reply(const std::filesystem::path& data_dir, const std::string& id,
                                       const Json& reply) {
  // The id names the file: nothing else ever does.
  if (!is_valid_request_id(id)) return std::nullopt;
  const std::filesystem::path dir = data_dir / kRepliesFolder;
  std::error_code ignored;
  std::filesystem::create_directory(dir, ignored);
  // A link in place of the folder would send replies, and the clean-up after them, elsewhere.
  if (!os::LinkFreeFolder(data_dir, kRepliesFolder).is_open()) return std::nullopt;
  return write_atomic(dir / path_from_utf8(id + std::string(kRequestSuffix)), to_reply_text(reply));
}

void note_reply(ServeResult& result, std::optional<std::string> error) {
  result.replied = true;
  if (error) result.reply_error = std::move(error);
}

void serve(const std::filesystem::path& data_dir, std::int64_t now_unix, const Dispatch& dispatch,
           ServeResult& result) {
  std::vector<Request> requests;
  {
    os::LinkFreeFolder folder(data_dir, kRequestsFolder);
    if (!folder.is_open()) return;
    std::vector<os::FolderEntry> entries;
    if (!folder.list(entries)) return;
    for (const os::FolderEntry& entry : entries) {
      if (entry.name.size() > 4 && ends_with(entry.name, kRequestSuffix)) {
        if (auto request = take_request(folder, entry, now_unix)) requests.push_back(std::move(*request));
      } else if (ends_with(entry.name, kTempSuffix)) {
        // Still being written, unless its writer gave up on it long ago.
        if (age_of(entry, now_unix) >= kTempMaxAgeSeconds) (void)folder.remove(entry);
      }
    }
  }
  std::stable_sort(requests.begin(), requests.end(),
                   [](const Request& a, const Request& b) { return a.written < b.written; });

  for (const Request& request : requests) {
    if (request.cmd == "quit") {
      // Answered before the application goes away.
      note_reply(result, write_reply(data_dir, request.id, Json{{"ok", true}}));
      result.handled = true;
      result.quit = true;
      return;
    }
    result.handled = true;
    Json reply;
    try {
      reply = dispatch(request.cmd, request.args);
    } catch (...) {
      // A command that broke has no answer to give: the requester times out.
      continue;
    }
    note_reply(result, write_reply(data_dir, request.id, reply));
  }
}

}  // namespace

bool is_valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

ServeResult serve_requests(const std::filesystem::path& data_dir, std::int64_t now_unix, const Dispatch& dispatch) {
  ServeResult result;
  try {
    serve(data_dir, now_unix, dispatch, result);
  } catch (...) {
    // Out of memory at worst; what ran so far is reported.
  }
  return result;
}

void clean_replies(const std::filesystem::path& data_dir, std::int64_t now_unix) {
  try {
    os::LinkFreeFolder folder(data_dir, kRepliesFolder);
    std::vector<os::FolderEntry> entries;
    if (!folder.list(entries)) return;
    for (const os::FolderEntry& entry : entries) {
      if (age_of(entry, now_unix) > kReplyMaxAgeSeconds) (void)folder.remove(entry);
    }
  } catch (...) {
    // Out of memory: the next clean-up tries again.
  }
}

}  // namespace lw
