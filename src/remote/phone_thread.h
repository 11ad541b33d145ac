// The phone control thread, "lidwarden-remote": one listening connection to the relay for
// all usable phones, reconnecting with a growing back-off, and the hand-over of each
// admitted command to the engine.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_file.h"
#include "os/http.h"
#include "remote/phone_messages.h"
#include "remote/relay_phones.h"
#include "remote/relay_session.h"

namespace lw::remote {

// Everything a listener needs from outside. Tests replace the clocks, the sleeper, the
// HTTP clients and the reply wait; the engine fills in the real ones.
struct PhoneLinks {
  std::filesystem::path dir;
  std::function<std::int64_t()> unix_now;      // for the relay's age checks
  std::function<std::int64_t()> monotonic_ms;  // for request deadlines
  std::function<std::unique_ptr<os::Http>()> make_http;
  // One back-off step: about a second, cut short when `stop` is set.
  std::function<void(const std::atomic<bool>& stop)> sleep_second;
  std::chrono::milliseconds reply_wait{15000};
  // How long a connection may carry no line before it is given up and made again.
  std::chrono::milliseconds stream_silence = kStreamSilenceLimit;
  std::shared_ptr<EngineOutbox> outbox;
};

// Sleeps a second in short slices, ending early once `stop` is set.
void sleep_one_second(const std::atomic<bool>& stop);

inline constexpr int kFirstBackOffSeconds = 5;
inline constexpr int kMaxBackOffSeconds = 120;
inline constexpr std::int64_t kRequestDeadlineMs = 10'000;
// A connection that delivered events and then ended is made again at once, but not for
// ever: after this many in a row that each lasted less than kShortConnectionMs, the
// back-off applies.
inline constexpr int kQuickReconnects = 3;
inline constexpr std::int64_t kShortConnectionMs = 30'000;

// The commands a phone may send.
bool phone_may_run(std::string_view name);

// A phone's label as it may become the phone's name: control characters out, at most 40
// characters, trimmed; nothing when that leaves nothing.
std::optional<std::string> clean_label(std::string_view label);

class PhoneListener {
 public:
  PhoneListener(PhoneLinks links, std::string server, std::vector<UsablePhone> phones,
                const std::atomic<bool>& stop);

  // The connection loop; returns once the stop flag is seen.
  void run();

  // What the phone gets for an admitted command (before "re" and "t").
  Json handle(const UsablePhone& phone, const std::string& cmd, const Json& args,
              const std::optional<std::string>& dev);

 private:
  void status(std::optional<std::string> text);
  Json ask_engine(const std::string& phone_id, const std::string& cmd, const Json& args);

  PhoneLinks links_;
  std::string server_;
  std::vector<UsablePhone> phones_;
  const std::atomic<bool>& stop_;
};

}  // namespace lw::remote
