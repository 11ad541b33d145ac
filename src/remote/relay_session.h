// One listening thread's dealings with the relay: it subscribes to the command topics of
// all usable phones, checks each sealed command, hands the admitted ones to the command
// handler and publishes the sealed reply. It decides nothing about reconnecting or
// back-off; the thread that owns it drives `listen` again as it sees fit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_file.h"
#include "os/http.h"
#include "remote/relay_gate.h"
#include "remote/relay_phones.h"
#include "remote/relay_wire.h"

namespace lw::remote {

// A relay sends a keep-alive about every 45 seconds. A stream with no line for this long
// has died without a word (a relay or a proxy on the way stalled, a network that dropped
// us without a reset): without the limit the listener would wait on it for ever.
inline constexpr std::chrono::milliseconds kStreamSilenceLimit{100'000};
// While events stream in, remote-cursor and remote-seen are written at most this often
// (and whenever a command is about to run, a keep-alive comes, or the stream ends).
inline constexpr std::chrono::milliseconds kProgressSavePeriod{1000};

class RelaySession {
 public:
  // Unix seconds.
  using Clock = std::function<std::int64_t()>;
  // Runs a command that passed every relay check (its id is already remembered and
  // counted) and gives its reply object; the session adds "re" and "t", seals and
  // publishes it. `args` is always an object; a "wake" carries "_age", the seconds since
  // the phone sent it. `dev` is the phone's label exactly as sent, when it sent a text.
  using CommandHandler = std::function<Json(const UsablePhone& phone, const std::string& cmd, const Json& args,
                                            std::optional<std::string> dev)>;
  using StatusSink = std::function<void(const std::string& status)>;

  // Reads remote-cursor and remote-seen from `dir` now, at the start of listening.
  // Replies go out while the stream is still being read, so they need a client of their
  // own: `listening` is busy for the whole connection.
  RelaySession(os::Http& listening, os::Http& replying, Clock clock, std::filesystem::path dir,
               std::vector<UsablePhone> phones, std::string_view server, CommandHandler handler);

  // A failed reply publish reports "Couldn't reach {}: {}" here.
  void on_status(StatusSink sink) { on_status_ = std::move(sink); }
  // Runs at the first "open" or "message" event of each connection.
  void on_live(std::function<void()> sink) { on_live_ = std::move(sink); }
  // How long a connection may go without a line before `listen` gives it up; zero waits
  // for ever.
  void set_silence_limit(std::chrono::milliseconds limit) { silence_limit_ = limit; }

  // One connection: subscribes, handles the stream line by line until it ends, `stop` is
  // set or the silence limit passes, and gives the status text when the relay could not
  // be reached, broke off the stream, fell silent or is not a relay; nothing when the
  // stream ran and ended (or was stopped).
  // `live()` then tells whether the connection got as far as delivering events.
  std::optional<std::string> listen(const std::atomic<bool>& stop);

  // One line of the stream, as `listen` hands it over.
  void handle_line(std::string_view line) noexcept;

  // The last (or current) connection delivered an "open" or "message" event.
  bool live() const { return live_; }
  const std::string& server() const { return server_; }
  const std::optional<std::string>& cursor() const { return cursor_; }
  std::string current_listen_url() const;

 private:
  void handle_message(const RelayEvent& event);
  // Writes the cursor and the seen list when they changed since they were last written.
  void save_progress();
  void send_reply(const UsablePhone& phone, Json reply);
  Json refusal(const std::string& error, const std::string& id, std::int64_t now) const;

  os::Http& listening_;
  os::Http& replying_;
  Clock clock_;
  std::filesystem::path dir_;
  std::vector<UsablePhone> phones_;
  std::vector<std::string> command_topics_;
  std::string server_;
  CommandHandler handler_;
  StatusSink on_status_;
  std::function<void()> on_live_;
  std::optional<std::string> cursor_;
  CommandGate gate_;
  std::chrono::milliseconds silence_limit_ = kStreamSilenceLimit;
  bool live_ = false;
  bool cursor_unsaved_ = false;
  std::string seen_saved_;  // the seen list as last written (or read)
  std::chrono::steady_clock::time_point saved_at_{};
};

// The status texts a connection can end with.
std::string unreachable_text(std::string_view server, std::string_view error);
std::string not_a_relay_text(std::string_view server);
// The error part of the status when a stream fell silent.
inline constexpr char kSilentStream[] = "No answer for too long";

}  // namespace lw::remote
