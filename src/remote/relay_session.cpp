#include "remote/relay_session.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "remote/relay_files.h"
#include "remote/relay_sealing.h"

namespace lw::remote {
namespace {

using namespace std::chrono_literals;

constexpr char kCacheHeader[] = "Cache";
constexpr char kCacheYes[] = "yes";

bool is_error_status(int status) { return status >= 400; }

std::optional<std::uint64_t> timestamp_of(const Json& command) {
  const auto t = command.find("t");
  if (t == command.end() || !t->is_number_integer()) return std::nullopt;
  if (t->is_number_unsigned()) return t->get<std::uint64_t>();
  const auto value = t->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

std::string text_member(const Json& command, const char* key) {
  const auto member = command.find(key);
  if (member == command.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

// Ends a connection, through the flag its client watches, once `stop` is set or no line
// came for the limit. It needs a thread of its own: a silent stream never calls back, so
// its reader gets no chance to look at the clock.
class SilenceWatch {
 public:
  SilenceWatch(const std::atomic<bool>& stop, std::chrono::milliseconds limit) : stop_(stop), limit_(limit) {
    heard();
    if (limit_ <= 0ms) return;
    try {
      thread_ = std::thread([this] { watch(); });
    } catch (...) {
      // No thread to be had: this connection goes without the limit.
    }
  }
  ~SilenceWatch() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  SilenceWatch(const SilenceWatch&) = delete;
  SilenceWatch& operator=(const SilenceWatch&) = delete;

  void heard() { heard_at_ = Clock::now().time_since_epoch().count(); }
  // The flag to hand the client.
  const std::atomic<bool>& ended() const { return thread_.joinable() ? ended_ : stop_; }
  bool fell_silent() const { return silent_.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  void watch() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (stop_.load()) {
        ended_ = true;
        return;
      }
      const auto deadline = Clock::time_point(Clock::duration(heard_at_.load())) + limit_;
      const auto now = Clock::now();
      if (now >= deadline) {
        silent_ = true;
        ended_ = true;
        return;
      }
      // Asleep until the silence would run out, looking at `stop` once a second as every
      // wait of this thread does: an idle laptop pays one wake-up a second, no more.
      wake_.wait_for(lock, std::min<Clock::duration>(deadline - now, 1s));
    }
  }

  const std::atomic<bool>& stop_;
  const std::chrono::milliseconds limit_;
  std::atomic<Clock::rep> heard_at_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> silent_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

std::string unreachable_text(std::string_view server, std::string_view error) {
  return fmt::format("Couldn't reach {}: {}", server, error);
}

std::string not_a_relay_text(std::string_view server) {
  return fmt::format("{} didn't answer like a relay (a Wi-Fi sign-in page or proxy in the way?)", server);
}

RelaySession::RelaySession(os::Http& listening, os::Http& replying, Clock clock, std::filesystem::path dir,
                           std::vector<UsablePhone> phones, std::string_view server, CommandHandler handler)
    : listening_(listening),
      replying_(replying),
      clock_(std::move(clock)),
      dir_(std::move(dir)),
      phones_(std::move(phones)),
      server_(server_base(server)),
      handler_(std::move(handler)),
      cursor_(read_cursor(dir_)),
      gate_(read_seen(dir_)),
      seen_saved_(seen_text(gate_.seen())) {
  for (const UsablePhone& phone : phones_) command_topics_.push_back(phone.command_topic);
}

std::string RelaySession::current_listen_url() const { return listen_url(server_, command_topics_, cursor_); }

std::optional<std::string> RelaySession::listen(const std::atomic<bool>& stop) {
  live_ = false;
  SilenceWatch watch(stop, silence_limit_);
  std::optional<std::string> refused;
  const auto on_response = [&](int status, std::string_view content_type) {
    if (is_error_status(status)) {
      refused = unreachable_text(server_, fmt::format("HTTP {}", status));
    } else if (!is_relay_content_type(content_type)) {
      refused = not_a_relay_text(server_);
    }
    return !refused;
  };
  const auto on_line = [&](std::string_view line) {
    // A stopped session handles nothing more, not even a line already received.
    if (stop.load()) return false;
    watch.heard();
    handle_line(line);
    // Running a command may take a while; the silence counts from its end.
    watch.heard();
    return true;
  };
  const auto error = listening_.get_lines(current_listen_url(), on_response, on_line, watch.ended());
  save_progress();
  if (refused) return refused;
  if (watch.fell_silent() && !stop.load()) return unreachable_text(server_, kSilentStream);
  if (error) return unreachable_text(server_, *error);
  return std::nullopt;
}

void RelaySession::handle_line(std::string_view line) noexcept {
  try {
    const auto event = parse_event_line(line);
    if (!event) return;
    // A keep-alive is the relay's pause: the cursor a backlog moved is saved now.
    if (event->kind == RelayEvent::Kind::kOther) {
      save_progress();
      return;
    }
    if (!live_) {
      live_ = true;
      if (on_live_) on_live_();
    }
    if (event->kind == RelayEvent::Kind::kMessage) {
      handle_message(*event);
      // A backlog of thousands of events is written down once a second, not once per
      // event; a crash loses at most that second, which the relay sends again and the
      // seen list answers.
      if (std::chrono::steady_clock::now() - saved_at_ >= kProgressSavePeriod) save_progress();
    }
  } catch (...) {
    // Only running out of memory gets here; the event is lost, the session goes on.
  }
}

void RelaySession::save_progress() {
  if (cursor_unsaved_ && cursor_) write_cursor(dir_, *cursor_);
  cursor_unsaved_ = false;
  std::string seen = seen_text(gate_.seen());
  if (seen != seen_saved_) {
    write_seen_text(dir_, seen);
    seen_saved_ = std::move(seen);
  }
  saved_at_ = std::chrono::steady_clock::now();
}

void RelaySession::handle_message(const RelayEvent& event) {
  const std::int64_t now = clock_();
  if (event.time) {
    cursor_ = std::to_string(*event.time);
    cursor_unsaved_ = true;
  }
  const auto phone = std::find_if(phones_.begin(), phones_.end(),
                                  [&](const UsablePhone& candidate) { return event.topic == candidate.command_topic; });
  if (phone == phones_.end()) return;

  const auto plaintext = unseal(event.message.value_or(""), phone->key, phone->command_topic);
  const auto command = plaintext ? parse_json_sorted(*plaintext) : std::nullopt;
  if (!command) return;
  const bool is_object = command->is_object();
  const std::string id = is_object ? text_member(*command, "n") : std::string();
  const std::optional<std::uint64_t> t = is_object ? timestamp_of(*command) : std::nullopt;
  const std::string cmd = is_object ? text_member(*command, "cmd") : std::string();

  if (auto refused = gate_.admit(id, t, cmd == "wake", now)) {
    // Expired in the relay's own time too: a backlog the relay kept while nobody
    // listened (a laptop that slept for a day). Nobody waits for these any more, and
    // answering each would keep a fresh command waiting behind them. A command the relay
    // got just now but whose phone dates it long ago is still told "too old", so the
    // person learns that the phone's clock is off.
    const std::uint64_t max_age = cmd == "wake" ? kMaxWakeAge : kMaxCommandAge;
    const std::uint64_t today = now < 0 ? 0 : static_cast<std::uint64_t>(now);
    const bool relay_old = !event.time || *event.time + max_age < today;
    if (*refused == kTooOld && relay_old) return;
    send_reply(*phone, refusal(*refused, id, now));
    return;
  }
  // Remembered on disk before it runs: a command is never run twice, even by a listener
  // that died in the middle of it.
  save_progress();

  Json args = Json::object();
  if (const auto given = command->find("args"); given != command->end() && given->is_object()) args = *given;
  if (cmd == "wake") {
    const std::uint64_t today = now < 0 ? 0 : static_cast<std::uint64_t>(now);
    args["_age"] = *t < today ? today - *t : 0;
  }
  std::optional<std::string> dev;
  if (const auto given = command->find("dev"); given != command->end() && given->is_string()) {
    dev = given->get<std::string>();
  }
  Json reply;
  try {
    reply = handler_ ? handler_(*phone, cmd, args, std::move(dev)) : Json::object();
  } catch (...) {
    reply = Json{{"ok", false}};
  }
  if (!reply.is_object()) reply = Json::object();
  reply["re"] = id;
  reply["t"] = clock_();
  send_reply(*phone, std::move(reply));
}

Json RelaySession::refusal(const std::string& error, const std::string& id, std::int64_t now) const {
  Json reply = {{"ok", false}, {"error", error}, {"t", now}};
  if (!id.empty() && id.size() <= kMaxIdBytes) reply["re"] = id;
  return reply;
}

void RelaySession::send_reply(const UsablePhone& phone, Json reply) {
  const auto sealed = seal(to_reply_text(reply), phone.key, phone.reply_topic);
  if (!sealed) return;
  if (auto error = replying_.post(publish_url(server_, phone.reply_topic), *sealed, kCacheHeader, kCacheYes)) {
    if (on_status_) on_status_(unreachable_text(server_, *error));
  }
}

}  // namespace lw::remote
