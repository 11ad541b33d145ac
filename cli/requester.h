// The requester side of the request folder: one request file in, one reply file out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json_file.h"

namespace lw::cli {

inline constexpr const char* kNotRunning = "Lidwarden isn't running";
inline constexpr const char* kNoAnswer = "Lidwarden didn't answer in time";

inline constexpr std::chrono::milliseconds kDefaultTimeout{3000};

struct Outcome {
  enum class Kind {
    kReplied,     // `text` holds the reply file's content as written
    kNotRunning,  // nobody took the request within the time limit
    kNoAnswer,    // the request was taken but no reply came in time
    kUnsent,      // the request could not be written; `text` says why
  };
  Kind kind = Kind::kReplied;
  std::string text;
};

// What became of a request, as both front ends need it.
struct Answer {
  enum class Kind {
    kDone,        // a reply with "ok" true
    kRefused,     // a reply with "ok" false; `message` is the app's
    kNoReply,     // no reply; `message` says why
    kUnreadable,  // a reply that is no JSON object with a boolean "ok"
  };
  Kind kind = Kind::kDone;
  Json reply;           // kDone and kRefused
  std::string raw;      // the reply as received (whenever there was one)
  std::string message;  // kRefused, kNoReply, kUnreadable
};
Answer read_answer(const Outcome& outcome);

inline constexpr const char* kUnreadableReply = "Lidwarden's reply can't be read";

// Sends one command and waits for its reply. The command-line front end and the MCP
// server talk to the app only through this, so tests can stand in for the app.
class Requester {
 public:
  virtual ~Requester() = default;
  virtual Outcome send(const std::string& command, const Json& args) = 0;
  // After a quit was answered: waits up to `limit` for the app's process to end; true once
  // it has.
  virtual bool wait_until_gone(std::chrono::milliseconds limit) = 0;
};

// The request file's content: compact JSON with "args" and "cmd".
std::string request_text(const std::string& command, const Json& args);

// Ids the app accepts: 1 to 40 ASCII letters, digits or hyphens.
bool valid_request_id(std::string_view id);

// Unique per request: the process, the time, a counter within the process and a random
// part, each in hexadecimal, joined by hyphens (at most 39 characters).
std::string make_request_id(std::uint32_t pid, std::uint64_t unix_ms, std::uint32_t counter,
                            std::uint32_t random);

// The data directory the running app uses: the same environment rules, including the
// simulated laptop's environment when LIDWARDEN_MACHINE names one. Not created here.
std::filesystem::path app_data_dir();

// Now on the running app's clock, in Unix seconds: the simulated laptop's when
// LIDWARDEN_MACHINE names one, else the real one.
std::int64_t app_clock_now();

// Talks to the app through the "requests" and "replies" folders of its data directory.
// When the app's heartbeat shows it gone, answers "not running" at once and writes
// nothing; otherwise the time limit decides.
class FolderRequester : public Requester {
 public:
  FolderRequester(std::filesystem::path data_dir, std::chrono::milliseconds timeout)
      : data_dir_(std::move(data_dir)), timeout_(timeout) {}
  Outcome send(const std::string& command, const Json& args) override;
  bool wait_until_gone(std::chrono::milliseconds limit) override;

 private:
  std::string next_id();

  std::filesystem::path data_dir_;
  std::chrono::milliseconds timeout_;
  std::uint32_t counter_ = 0;
};

}  // namespace lw::cli
