// Phone alerts: every desktop notification copied to a topic of the public ntfy service,
// which the person's phone subscribes to with the ntfy app. One-way and in the clear: the
// topic name is all a phone needs, so it is long and random.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/toast.h"
#include "remote/phones.h"

namespace lw::remote {

// Alerts go to the public service, whatever relay phone control uses. Tests point the
// engine elsewhere through this environment variable (docs/phone.md).
inline constexpr std::string_view kAlertService = kDefaultServer;
inline constexpr const char* kAlertServiceVariable = "LIDWARDEN_NTFY_SERVICE";

inline constexpr std::string_view kAlertTopicPrefix = "lidwarden-";
inline constexpr std::size_t kAlertTopicSize = 22;

// At most 64 bytes, only ASCII letters, digits, "-" and "_", not empty.
bool usable_ntfy_topic(std::string_view topic);

// "lidwarden-" and 6 characters from each number: its lowest 5 bits pick one, then it is
// shifted right by 5.
std::string alert_topic_from(std::uint64_t first, std::uint64_t second);

// `size` random bytes, or nothing when the system has none to give.
using RandomBytes = std::function<std::optional<std::string>(std::size_t size)>;

// A new topic from two fresh 64-bit numbers of `random` (the system's generator unless a
// test gives one); nothing when it gives no bytes.
std::optional<std::string> make_alert_topic(const RandomBytes& random = {});

// The topic's web page, where the person subscribes: "<service>/<topic>".
std::string alert_page(std::string_view service, std::string_view topic);

// Where one alert is posted: the page's address and "?title=" with the title
// percent-encoded byte by byte.
std::string alert_url(std::string_view service, std::string_view topic, std::string_view title);

// Posts the batch in order on a thread of its own, each body as the text, and ignores
// every result: a slow or absent service never holds up the caller. The thread keeps its
// own copies. The future is ready once the last post has ended; the engine drops it,
// tests wait on it.
std::future<void> send_alerts(std::vector<Toast> batch, std::string topic, std::string service);

// The engine's batches on their way. It never waits for them; tests do.
class AlertBatches {
 public:
  void send(std::vector<Toast> batch, std::string topic, std::string service);
  // Every batch handed over so far, finished or not.
  std::uint64_t sent() const { return sent_; }
  // Waits up to `limit` for the batches still out; true when none is left.
  bool wait(std::chrono::milliseconds limit);

 private:
  std::vector<std::future<void>> out_;
  std::uint64_t sent_ = 0;
};

}  // namespace lw::remote
