#include "remote/phone_alerts.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "common/encoding.h"
#include "os/crypto.h"
#include "os/http.h"
#include "os/os.h"

namespace lw::remote {
namespace {

// 32 characters, so 5 bits pick one; without l, o, 0 and 1, which a person copying the
// topic by hand would mix up.
constexpr std::string_view kTopicAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";
constexpr int kCharactersPerNumber = 6;

bool is_topic_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void append_characters(std::string& topic, std::uint64_t number) {
  for (int i = 0; i < kCharactersPerNumber; ++i) {
    topic += kTopicAlphabet[number & 31U];
    number >>= 5;
  }
}

std::optional<std::uint64_t> random_number(const RandomBytes& random) {
  const auto bytes = random ? random(8) : os::random_bytes(8);
  if (!bytes || bytes->size() != 8) return std::nullopt;
  std::uint64_t number = 0;
  for (const char byte : *bytes) number = (number << 8) | static_cast<unsigned char>(byte);
  return number;
}

std::string_view without_trailing_slashes(std::string_view service) {
  while (!service.empty() && service.back() == '/') service.remove_suffix(1);
  return service;
}

}  // namespace

bool usable_ntfy_topic(std::string_view topic) {
  return !topic.empty() && topic.size() <= 64 && std::all_of(topic.begin(), topic.end(), is_topic_char);
}

std::string alert_topic_from(std::uint64_t first, std::uint64_t second) {
  std::string topic(kAlertTopicPrefix);
  append_characters(topic, first);
  append_characters(topic, second);
  return topic;
}

std::optional<std::string> make_alert_topic(const RandomBytes& random) {
  const auto first = random_number(random);
  if (!first) return std::nullopt;
  const auto second = random_number(random);
  if (!second) return std::nullopt;
  return alert_topic_from(*first, *second);
}

std::string alert_page(std::string_view service, std::string_view topic) {
  std::string page(without_trailing_slashes(service));
  page += '/';
  page += topic;
  return page;
}

std::string alert_url(std::string_view service, std::string_view topic, std::string_view title) {
  return alert_page(service, topic) + "?title=" + percent_encode(title);
}

std::future<void> send_alerts(std::vector<Toast> batch, std::string topic, std::string service) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  try {
    std::thread([batch = std::move(batch), topic = std::move(topic), service = std::move(service),
                 done = std::move(done)]() mutable {
      os::set_thread_name("lidwarden-alert");
      try {
        // One client for the batch, gone before the future says so.
        const auto http = os::make_http();
        for (const Toast& alert : batch) {
          // A failed alert is not tried again and does not stop the next one.
          if (http) (void)http->post(alert_url(service, topic, alert.title), alert.body, {}, {});
        }
      } catch (...) {
        // Out of memory here loses the alerts, nothing more.
      }
      done.set_value();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the batch is lost as a failed post would be, and the future is
    // ready (its promise is gone with the thread's arguments).
  }
  return finished;
}

void AlertBatches::send(std::vector<Toast> batch, std::string topic, std::string service) {
  // Finished batches are dropped here, so a program that runs for weeks keeps only the
  // few still out.
  std::erase_if(out_, [](const std::future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  out_.push_back(send_alerts(std::move(batch), std::move(topic), std::move(service)));
  ++sent_;
}

bool AlertBatches::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const std::future<void>& f : out_) {
    if (f.wait_until(deadline) != std::future_status::ready) return false;
  }
  out_.clear();
  return true;
}

}  // namespace lw::remote
