// The file request queue: the companion tool drops "<id>.json" into the "requests"
// folder of the data directory, the engine runs it and answers in "replies/<id>.json".
//
// Everything runs on the engine thread. The queue keeps no state between passes: what
// one pass finds it reads, deletes, runs and answers in that pass. Anything in the folder
// that is not a well-formed, fresh request is deleted unanswered; a link in place of the
// folder or of a file is never followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_file.h"
#include "settings/reserve.h"

namespace lw {

inline constexpr std::string_view kRequestsFolder = "requests";
inline constexpr std::string_view kRepliesFolder = "replies";

// Larger request files are deleted unread.
inline constexpr std::uint64_t kMaxRequestBytes = 65536;
// Requests whose file was last written more than this many seconds ago are deleted unread;
// so are replies nobody picked up.
inline constexpr std::int64_t kRequestMaxAgeSeconds = 60;
inline constexpr std::int64_t kReplyMaxAgeSeconds = 60;
// A request still being written under its ".tmp" name is given up at this age.
inline constexpr std::int64_t kTempMaxAgeSeconds = 61;

// At most this many requests are served in one pass; more wait for the next passes, oldest
// first, so a flood costs memory for one batch and never holds up the tick for long.
inline constexpr std::size_t kRequestBatch = 256;
// While more than a batch waits (a flood is being worked off), a request that waited this
// long for its turn is answered kBusyReply without being run: its requester has most
// likely given up, and running what nobody waits for any more would only make the next
// ones wait longer.
inline constexpr std::int64_t kBusyAfterSeconds = 10;
inline constexpr const char* kBusyReply = "Lidwarden is busy";

// Runs one command and returns its reply object, with "ok" and whatever the command adds.
// The queue answers "quit" itself and never passes it here.
using Dispatch = std::function<Json(const std::string& cmd, const Json& args)>;

struct ServeResult {
  // At least one request ran: its command may have changed the state the menu shows.
  bool handled = false;
  // A "quit" request was answered: the caller runs the quit sequence now. Requests after
  // it in the same pass were deleted and get no reply.
  bool quit = false;
  // At least one reply was written; the error of the last one that failed, if any did.
  bool replied = false;
  std::optional<std::string> reply_error;
  // Requests are left in the folder for the next pass (the batch was full, or `stop`
  // asked to end it).
  bool more = false;
};

struct ServeLimits {
  std::size_t batch = kRequestBatch;
  // Asked before each request; true ends the pass there (the tick is due, say).
  std::function<bool()> stop;
  // Given up in part when the disk is full and a reply cannot be written otherwise.
  DiskReserve* reserve = nullptr;
};

// One pass over the requests folder at `now_unix` (wall clock, whole seconds): deletes
// what is no request of this user's, takes the oldest `limits.batch` requests, runs them
// through `dispatch` oldest file first, and writes each reply. A request that gives a
// member twice is answered with an error and not run. Without a requests folder, or with
// an empty one, it costs one listing and nothing more. Never throws.
ServeResult serve_requests(const std::filesystem::path& data_dir, std::int64_t now_unix, const Dispatch& dispatch,
                           const ServeLimits& limits = {});

// Deletes every entry of the replies folder last written more than 60 seconds before
// `now_unix`. Never throws.
void clean_replies(const std::filesystem::path& data_dir, std::int64_t now_unix);

// 1 to 40 characters, each an ASCII letter, digit or hyphen.
bool is_valid_request_id(std::string_view id);

}  // namespace lw
