// Three phones driving the built app at once through the loopback relay: every command
// must get exactly one reply, on its own phone's reply topic and sealed with its own key.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/phone_app.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using test::PairedPhone;
using test::PhoneApp;

constexpr int kPhones = 3;
// Natively this takes about a minute: the debug build with sanitizers spends some 65 ms
// a command, most of it the simulated laptop rereading its file at each clock read
// (the release app answers in about 2 ms; under wine the whole run takes some 16 s).
constexpr int kCommands = 1000;
// The app admits 30 commands a rolling minute from all phones together. Moving the
// simulated clock 35 s before each batch of 15 keeps two batches at most in any minute.
// A step of 46 s or more would look like a sleep to the app, which then listens afresh.
constexpr int kBatch = 15;
constexpr double kStepSeconds = 35;

// One message on a phone's reply topic, as that phone saw it.
struct Reply {
  int phone = 0;
  int keys_opening = 0;  // how many of the three phones' keys open it
  std::optional<Json> body;  // opened with the phone's own key
};

// Every reply the three subscriptions received, and a way to wait for named ones.
class ReplyBoard {
 public:
  void add(Reply reply) {
    std::lock_guard lock(mutex_);
    if (reply.body) ++answers_[reply.body->value("re", "")];
    replies_.push_back(std::move(reply));
    changed_.notify_all();
  }
  bool wait_for(const std::vector<std::string>& ids, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return answers_.contains(id); });
    });
  }
  std::vector<Reply> replies() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Reply> replies_;
  std::map<std::string, int> answers_;  // reply count by the id it names
};

TEST_F(PhoneApp, ThreePhonesAtOnceEachGetEveryReplyExactlyOnce) {
  relay.emplace();
  if (!relay->running()) GTEST_SKIP() << "no loopback relay: " << relay->error();
  ASSERT_FALSE(write_atomic(data / "remote.json", R"({"server": ")" + relay->url() + R"("})"));
  start_app();
  ASSERT_TRUE(eventually([&] { return !head_label().empty(); })) << machine->snapshot()["tray"].dump();

  std::vector<PairedPhone> phones;
  for (int p = 0; p < kPhones; ++p) {
    auto paired = pair_phone(phones);
    ASSERT_TRUE(paired) << "no new link on the page for phone " << p;
    phones.push_back(std::move(*paired));
  }

  // One open subscription per reply topic, as each phone keeps.
  ReplyBoard board;
  std::atomic<bool> stop{false};
  std::atomic<int> open{0};
  std::vector<std::thread> listeners;
  for (int p = 0; p < kPhones; ++p) {
    listeners.emplace_back([&, p] {
      const std::unique_ptr<os::Http> http = os::make_http();
      std::string last_event;  // to pick up after a dropped stream without losing or repeating
      bool counted = false;
      while (!stop.load()) {
        const std::string url = relay->url() + "/" + phones[p].reply_topic + "/json" +
                                (last_event.empty() ? "" : "?since=" + last_event);
        (void)http->get_lines(
            url, [](int status, std::string_view) { return status == 200; },
            [&](std::string_view line) {
              const auto event = parse_json_sorted(line);
              if (!event || !event->is_object()) return true;
              if (event->value("event", "") == "open" && !counted) {
                counted = true;
                ++open;
              }
              if (event->value("event", "") != "message") return true;
              last_event = event->value("id", "");
              Reply reply;
              reply.phone = p;
              const std::string text = event->value("message", "");
              for (int q = 0; q < kPhones; ++q) {
                if (auto opened = remote::unseal(text, phones[q].key, phones[p].reply_topic)) {
                  ++reply.keys_opening;
                  if (q == p) reply.body = parse_json_sorted(*opened);
                }
              }
              board.add(std::move(reply));
              return true;
            },
            stop);
        if (!stop.load()) std::this_thread::sleep_for(100ms);
      }
    });
  }
  const auto stop_listening = [&] {
    stop = true;
    for (auto& t : listeners) t.join();
  };
  if (!eventually([&] { return open.load() == kPhones; }, 20s)) {
    stop_listening();
    FAIL() << "the reply subscriptions did not open";
  }

  const auto send = [&](os::Http& http, int p, const std::string& id, const std::string& cmd, const Json& args,
                        std::int64_t t) -> std::optional<std::string> {
    const Json plain{{"n", id}, {"t", t}, {"cmd", cmd}, {"args", args}, {"dev", fmt::format("Phone {}", p)}};
    const auto sealed = remote::seal(plain.dump(), phones[p].key, phones[p].command_topic);
    if (!sealed) return "could not seal";
    return http.post(relay->url() + "/" + phones[p].command_topic, *sealed, "", "");
  };

  // The listener restarted with each pairing: ask each phone's panel until it answers.
  {
    const auto http = os::make_http();
    for (int p = 0; p < kPhones; ++p) {
      bool answered = false;
      for (int attempt = 0; attempt < 15 && !answered; ++attempt) {
        const std::string id = fmt::format("warm-{}-{}", p, attempt);
        (void)send(*http, p, id, "panel", Json::object(), machine->os().clock.unix_seconds());
        answered = board.wait_for({id}, 3s);
      }
      if (!answered) {
        stop_listening();
        FAIL() << "phone " << p << " never got an answer on " << phones[p].reply_topic;
      }
    }
  }
  // The warm-up commands leave the rate window: two steps, with one of the app's
  // two-second ticks between them so neither looks like a sleep.
  machine->advance_seconds(kStepSeconds);
  std::this_thread::sleep_for(2500ms);

  // Three phones at once, in batches; each phone's share of a batch is sent without
  // waiting for replies, and the next batch starts once the whole batch is answered.
  const int batches = (kCommands + kBatch - 1) / kBatch;
  std::barrier start(kPhones + 1);
  std::atomic<bool> abandon{false};
  std::atomic<std::int64_t> batch_t{0};
  std::mutex sent_mutex;
  std::map<std::string, int> sent;  // id to phone
  std::vector<std::string> post_errors;
  const auto id_of = [](int k) { return fmt::format("load-{}-{}", k % kPhones, k); };
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  for (int p = 0; p < kPhones; ++p) {
    senders.emplace_back([&, p] {
      const auto http = os::make_http();
      for (int b = 0; b < batches; ++b) {
        start.arrive_and_wait();
        if (abandon.load()) continue;
        for (int k = b * kBatch; k < std::min(kCommands, (b + 1) * kBatch); ++k) {
          if (k % kPhones != p) continue;
          const std::string id = id_of(k);
          {
            std::lock_guard lock(sent_mutex);
            sent[id] = p;
          }
          const bool panel = k % 2 == 0;
          const auto error = send(*http, p, id, panel ? "panel" : "mode",
                                  panel ? Json::object() : Json{{"mode", "auto"}}, batch_t.load());
          if (error) {
            std::lock_guard lock(sent_mutex);
            post_errors.push_back(id + ": " + *error);
          }
        }
      }
    });
  }
  std::string stalled;
  for (int b = 0; b < batches; ++b) {
    if (!abandon.load()) {
      machine->advance_seconds(kStepSeconds);
      batch_t = machine->os().clock.unix_seconds();
    }
    start.arrive_and_wait();
    if (abandon.load()) continue;
    std::vector<std::string> ids;
    for (int k = b * kBatch; k < std::min(kCommands, (b + 1) * kBatch); ++k) ids.push_back(id_of(k));
    if (!board.wait_for(ids, 30s)) {
      stalled = fmt::format("batch {} of {} was not answered in 30 s", b, batches);
      abandon = true;
    }
  }
  for (auto& t : senders) t.join();
  const auto load_time = std::chrono::steady_clock::now() - started;
  // A second reply to any command would come straight after the first.
  std::this_thread::sleep_for(1s);
  stop_listening();
  RecordProperty("load_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(load_time).count()));

  EXPECT_EQ(stalled, "");
  EXPECT_EQ(post_errors, std::vector<std::string>());
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kCommands));

  std::map<std::string, int> answers;
  std::map<std::string, int> errors;  // reply error text to count
  int foreign = 0;
  int not_only_own_key = 0;
  for (const Reply& reply : board.replies()) {
    if (reply.keys_opening != 1 || !reply.body) {
      ++not_only_own_key;
      continue;
    }
    const std::string id = reply.body->value("re", "");
    if (id.starts_with("warm-")) continue;
    const auto sender = sent.find(id);
    if (sender == sent.end() || sender->second != reply.phone) {
      ++foreign;
      continue;
    }
    ++answers[id];
    if (reply.body->value("ok", false) != true) ++errors[reply.body->value("error", "(no error text)")];
  }
  std::vector<std::string> missing, doubled;
  for (const auto& [id, phone] : sent) {
    const int count = answers.contains(id) ? answers[id] : 0;
    if (count == 0) missing.push_back(id);
    if (count > 1) doubled.push_back(id);
  }
  EXPECT_EQ(missing, std::vector<std::string>());
  EXPECT_EQ(doubled, std::vector<std::string>());
  EXPECT_EQ(not_only_own_key, 0) << "replies that its own phone's key alone does not open";
  EXPECT_EQ(foreign, 0) << "replies naming a command their phone did not send";
  // Kept under the rate limit, so not even its refusal ("too many commands, wait a
  // minute") may appear: every reply says ok.
  EXPECT_EQ(errors, (std::map<std::string, int>()));

  machine->click_menu_item("quit");
  EXPECT_EQ(app->wait(30s), 0);
  app.reset();
}

}  // namespace
}  // namespace lw
