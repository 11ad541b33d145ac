#include "remote/phone_thread.h"

#include <algorithm>
#include <array>
#include <thread>

#include <fmt/format.h>

#include "common/text.h"
#include "remote/relay_session.h"

namespace lw::remote {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 12> kPhoneCommands = {
    "panel", "mode", "preset", "watch", "track", "sleep_now", "set", "schema", "power", "power_test", "wake", "wake_at"};
constexpr std::size_t kMaxLabelChars = 40;

Json failure(const std::string& message) { return Json{{"ok", false}, {"error", message}}; }

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

void sleep_one_second(const std::atomic<bool>& stop) {
  // Short slices, so switching phone control off ends a long back-off at once.
  for (int slice = 0; slice < 20 && !stop.load(); ++slice) std::this_thread::sleep_for(50ms);
}

bool phone_may_run(std::string_view name) {
  return std::find(kPhoneCommands.begin(), kPhoneCommands.end(), name) != kPhoneCommands.end();
}

std::optional<std::string> clean_label(std::string_view label) {
  std::u32string kept;
  for (const char32_t c : utf8_decode(label)) {
    if (is_control(c)) continue;
    if (kept.size() == kMaxLabelChars) break;
    kept.push_back(c);
  }
  std::string text = trim(utf8_encode(kept));
  if (text.empty()) return std::nullopt;
  return text;
}

PhoneListener::PhoneListener(PhoneLinks links, std::string server, std::vector<UsablePhone> phones,
                             const std::atomic<bool>& stop)
    : links_(std::move(links)), server_(std::move(server)), phones_(std::move(phones)), stop_(stop) {}

void PhoneListener::run() {
  if (stop_.load() || !links_.make_http) return;
  const std::unique_ptr<os::Http> listening = links_.make_http();
  const std::unique_ptr<os::Http> replying = links_.make_http();
  if (!listening || !replying) return;
  RelaySession session(*listening, *replying, links_.unix_now, links_.dir, phones_, server_,
                       [this](const UsablePhone& phone, const std::string& cmd, const Json& args,
                              std::optional<std::string> dev) { return handle(phone, cmd, args, dev); });
  session.set_silence_limit(links_.stream_silence);
  int back_off = kFirstBackOffSeconds;
  session.on_live([&] {
    back_off = kFirstBackOffSeconds;
    status(std::nullopt);
  });
  session.on_status([this](const std::string& text) { status(text); });

  int short_in_a_row = 0;
  while (!stop_.load()) {
    const std::int64_t began = links_.monotonic_ms();
    const std::optional<std::string> problem = session.listen(stop_);
    if (stop_.load()) return;
    // A connection that delivered events only ended (the relay closes idle streams, the
    // laptop slept): pick up where it left off straight away. A relay that lets us in and
    // throws us out each time (a cut stream, a line too long) would have us spin, though.
    if (session.live()) {
      short_in_a_row = links_.monotonic_ms() - began < kShortConnectionMs ? short_in_a_row + 1 : 0;
      if (short_in_a_row <= kQuickReconnects) continue;
    } else {
      short_in_a_row = 0;
    }
    if (problem) status(*problem);
    for (int second = 0; second < back_off; ++second) {
      if (stop_.load()) return;
      links_.sleep_second(stop_);
    }
    back_off = std::min(back_off * 2, kMaxBackOffSeconds);
  }
}

Json PhoneListener::handle(const UsablePhone& phone, const std::string& cmd, const Json& args,
                           const std::optional<std::string>& dev) {
  if (!phone_may_run(cmd)) return failure(fmt::format("{} isn't allowed from the phone", cmd));
  Json reply = ask_engine(phone.id, cmd, args);
  if (links_.outbox) (void)links_.outbox->send(PhoneSeen{phone.id, dev ? clean_label(*dev) : std::nullopt});
  return reply;
}

Json PhoneListener::ask_engine(const std::string& phone_id, const std::string& cmd, const Json& args) {
  auto slot = std::make_shared<PhoneReplySlot>();
  const auto until = std::chrono::steady_clock::now() + links_.reply_wait;
  PhoneRequest request{cmd, args, links_.monotonic_ms() + kRequestDeadlineMs, slot, phone_id};
  if (!links_.outbox || !links_.outbox->send(std::move(request))) return failure("Lidwarden is quitting");
  // Waited in slices, so a thread told to stop does not sit out the whole wait.
  for (;;) {
    const auto left = std::max(
        0ms, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (auto reply = slot->wait(std::min<std::chrono::milliseconds>(left, 100ms))) return std::move(*reply);
    if (slot->closed() || left == 0ms || stop_.load()) break;
  }
  return failure("Lidwarden is busy");
}

void PhoneListener::status(std::optional<std::string> text) {
  // A stopped thread says nothing more: the engine may already have cleared the line.
  if (stop_.load() || !links_.outbox) return;
  (void)links_.outbox->send(PhoneStatus{std::move(text)});
}

}  // namespace lw::remote
