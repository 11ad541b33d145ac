#include "engine/commands/queue.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/paths.h"
#include "os/os.h"
#include "os/private_files.h"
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
  os::FileTime written = 0;
  // A member the request gives twice: it is refused rather than run.
  std::optional<std::string> duplicate;
};

// A request file found by the listing, in the order it is to be served.
struct Candidate {
  os::FolderEntry entry;
  std::size_t listed = 0;  // ties in time keep the listing's order
  bool operator<(const Candidate& other) const {
    return entry.write_time != other.entry.write_time ? entry.write_time < other.entry.write_time
                                                       : listed < other.listed;
  }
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

// Whole seconds since the file was last written; a time in the future counts as 0.
std::int64_t age_of(os::FileTime written, std::int64_t now_unix) {
  const std::int64_t age = now_unix - unix_seconds_of(written);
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

// Whether an entry named like a request can be one; what cannot is deleted unread.
bool may_be_request(const os::FolderEntry& entry, std::int64_t now_unix) {
  // Somebody else's file never runs, whatever it says; nor does anything that is no plain
  // file of a request's size.
  if (!entry.owned || entry.kind != os::EntryKind::file || entry.size > kMaxRequestBytes) return false;
  const std::string_view id = std::string_view(entry.name).substr(0, entry.name.size() - kRequestSuffix.size());
  return is_valid_request_id(id) && age_of(entry.write_time, now_unix) <= kRequestMaxAgeSeconds;
}

// Reads and deletes one request file; nothing when it is dropped unanswered. Either way
// the file is deleted (or at least tried).
std::optional<Request> take_request(os::LinkFreeFolder& folder, const os::FolderEntry& entry) {
  const std::optional<std::string> text = folder.read(entry, kMaxRequestBytes);
  const bool deleted = folder.remove(entry);
  if (!text) return std::nullopt;
  // A request whose file cannot be deleted would run again on every pass.
  if (!deleted) return std::nullopt;
  const std::optional<Json> value = parse_json_sorted(*text);
  if (!value) return std::nullopt;
  Request request;
  request.id = entry.name.substr(0, entry.name.size() - kRequestSuffix.size());
  request.written = entry.write_time;
  // Which of two "cmd" members counts is up to the reader: the app's other strict
  // readers refuse such text, and so does this one.
  request.duplicate = duplicate_member(*text);
  if (!request.duplicate) take_command(*value, request);
  return request;
}

std::optional<std::string> write_reply(const std::filesystem::path& data_dir, const std::string& id,
                                       const Json& reply) {
  // The id names the file: nothing else ever does.
  if (!is_valid_request_id(id)) return std::nullopt;
  const std::filesystem::path dir = data_dir / kRepliesFolder;
  (void)os::make_private_dir(dir);
  // A link in place of the folder would send replies, and the clean-up after them, elsewhere.
  if (!os::LinkFreeFolder(data_dir, kRepliesFolder).is_open()) return std::nullopt;
  // Not flushed to disk: a reply lives for seconds, and a flood of requests must not wait
  // on the disk once per reply.
  return write_replacing(dir / path_from_utf8(id + std::string(kRequestSuffix)), to_reply_text(reply));
}

void note_reply(ServeResult& result, std::optional<std::string> error) {
  result.replied = true;
  if (error) result.reply_error = std::move(error);
}

Json error_reply_of(const std::string& error) { return Json{{"error", error}, {"ok", false}}; }

// The oldest requests of the folder, at most `batch` of them, oldest first; junk is
// deleted on the way. Only the batch is kept, however full the folder is.
std::vector<Candidate> oldest_requests(os::LinkFreeFolder& folder, std::int64_t now_unix, std::size_t batch,
                                       bool& more) {
  std::vector<Candidate> heap;  // the newest kept candidate on top
  std::size_t listed = 0;
  (void)folder.each([&](const os::FolderEntry& entry) {
    if (entry.name.size() > 4 && ends_with(entry.name, kRequestSuffix)) {
      if (!may_be_request(entry, now_unix)) {
        (void)folder.remove(entry);
        return;
      }
      Candidate candidate{entry, listed++};
      if (heap.size() < batch) {
        heap.push_back(std::move(candidate));
        std::push_heap(heap.begin(), heap.end());
      } else {
        more = true;
        if (candidate < heap.front()) {
          std::pop_heap(heap.begin(), heap.end());
          heap.back() = std::move(candidate);
          std::push_heap(heap.begin(), heap.end());
        }
      }
    } else if (ends_with(entry.name, kTempSuffix)) {
      // Still being written, unless its writer gave up on it long ago.
      if (age_of(entry.write_time, now_unix) >= kTempMaxAgeSeconds) (void)folder.remove(entry);
    }
  });
  std::sort_heap(heap.begin(), heap.end());
  return heap;
}

void serve(const std::filesystem::path& data_dir, std::int64_t now_unix, const Dispatch& dispatch,
           const ServeLimits& limits, ServeResult& result) {
  os::LinkFreeFolder folder(data_dir, kRequestsFolder);
  if (!folder.is_open()) return;
  const std::vector<Candidate> batch = oldest_requests(folder, now_unix, std::max<std::size_t>(limits.batch, 1),
                                                       result.more);
  // More than a batch waits: a flood is being worked off.
  const bool flooded = result.more;
  // A reply is what tells the requester its command ran: on a full disk it takes from
  // the reserve.
  const auto write_reply = [&limits](const std::filesystem::path& dir, const std::string& id, const Json& reply) {
    const auto write = [&] { return lw::write_reply(dir, id, reply); };
    return limits.reserve ? limits.reserve->write_or_make_room(write) : write();
  };
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // One request at least per pass, however long the last tick took.
    if (i > 0 && limits.stop && limits.stop()) {
      result.more = true;
      return;
    }
    const std::optional<Request> request = take_request(folder, batch[i].entry);
    if (!request) continue;
    result.handled = true;
    if (request->duplicate) {
      note_reply(result, write_reply(data_dir, request->id,
                                     error_reply_of("The request gives \"" + *request->duplicate + "\" twice")));
      continue;
    }
    if (flooded && age_of(request->written, now_unix) >= kBusyAfterSeconds) {
      note_reply(result, write_reply(data_dir, request->id, error_reply_of(kBusyReply)));
      continue;
    }
    if (request->cmd == "quit") {
      // Answered before the application goes away. The rest of the batch is deleted
      // unanswered, as if read already: a later start must not run what was sent to this
      // one.
      note_reply(result, write_reply(data_dir, request->id, Json{{"ok", true}}));
      result.quit = true;
      for (std::size_t j = i + 1; j < batch.size(); ++j) (void)folder.remove(batch[j].entry);
      return;
    }
    Json reply;
    try {
      reply = dispatch(request->cmd, request->args);
    } catch (...) {
      // A command that broke has no answer to give: the requester times out.
      continue;
    }
    note_reply(result, write_reply(data_dir, request->id, reply));
  }
}

}  // namespace

bool is_valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

ServeResult serve_requests(const std::filesystem::path& data_dir, std::int64_t now_unix, const Dispatch& dispatch,
                           const ServeLimits& limits) {
  ServeResult result;
  try {
    serve(data_dir, now_unix, dispatch, limits, result);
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
      if (age_of(entry.write_time, now_unix) > kReplyMaxAgeSeconds) (void)folder.remove(entry);
    }
  } catch (...) {
    // Out of memory: the next clean-up tries again.
  }
}

}  // namespace lw
