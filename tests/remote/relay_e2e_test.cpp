// The relay protocol end to end: the real HTTP client against the loopback test relay,
// with the phone's side played by the test (it seals commands, publishes them on the
// command topics and reads the replies back from the reply topics).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/encoding.h"
#include "common/json_file.h"
#include "os/http.h"
#include "support/relay.h"
#include "remote/relay_files.h"
#include "remote/relay_rig.h"
#include "remote/relay_sealing.h"
#include "remote/relay_session.h"
#include "support/temp_dir.h"

namespace lw::remote {
namespace {

using namespace std::chrono_literals;

constexpr char kNotARelay[] = " didn't answer like a relay (a Wi-Fi sign-in page or proxy in the way?)";

// The phone's side of the relay.
class PhoneSide {
 public:
  explicit PhoneSide(std::string server) : server_(std::move(server)), http_(os::make_http()) {}

  void publish(const UsablePhone& phone, const std::string& sealed_text, const std::string& topic = {}) {
    const auto error = http_->post(server_ + "/" + (topic.empty() ? phone.command_topic : topic), sealed_text,
                                   "Cache", "yes");
    ASSERT_EQ(error, std::nullopt);
  }

  std::string sealed(const UsablePhone& phone, const Json& command) {
    return seal(to_reply_text(command), phone.key, phone.command_topic).value();
  }

  // Every reply on the phone's reply topic so far, opened ("?" for one that does not open).
  std::vector<std::string> replies(const UsablePhone& phone) {
    std::vector<std::string> texts;
    for (const Json& event : lw::test::stored_messages(*http_, server_, phone.reply_topic)) {
      texts.push_back(unseal(event.value("message", ""), phone.key, phone.reply_topic).value_or("?"));
    }
    return texts;
  }

  // Waits for the phone's next reply (the one after `seen` earlier ones).
  std::string next_reply(const UsablePhone& phone, std::size_t& seen) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto all = replies(phone);
      if (all.size() > seen) return all[seen++];
      std::this_thread::sleep_for(20ms);
    }
    return "no reply";
  }

 private:
  std::string server_;
  std::unique_ptr<os::Http> http_;
};

std::string reply_text(const Json& reply) { return to_reply_text(reply); }

std::string refusal(const std::string& error, const std::string& id, std::int64_t t) {
  return to_reply_text(Json{{"ok", false}, {"error", error}, {"re", id}, {"t", t}});
}

// Listens on its own thread, as the phone control thread will.
class Listener {
 public:
  explicit Listener(RelaySession& session) : session_(session) {
    session_.on_live([this] { live_ = true; });
    thread_ = std::thread([this] {
      while (!stop_) {
        if (auto status = session_.listen(stop_)) {
          std::lock_guard lock(mutex_);
          statuses_.push_back(*status);
          std::this_thread::sleep_for(100ms);
        }
      }
    });
  }
  ~Listener() { stop(); }

  bool wait_live() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!live_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return live_;
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  RelaySession& session_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> live_{false};
  std::mutex mutex_;
  std::vector<std::string> statuses_;
  std::thread thread_;
};

TEST(RelayEndToEnd, CommandsThroughTheLoopbackRelay) {
  lw::test::TestRelay relay({"--keepalive", "0.3"});
  if (!relay.running()) GTEST_SKIP() << "no loopback relay: " << relay.error();
  test::TempDir dir;
  const auto a = test::test_phone("aaaa0001", 'a');
  const auto b = test::test_phone("bbbb0002", '0');
  std::atomic<std::int64_t> now{static_cast<std::int64_t>(std::time(nullptr))};
  std::mutex handled_mutex;
  std::vector<test::HandledCommand> handled;
  const auto listening = os::make_http();
  const auto replying = os::make_http();
  RelaySession session(*listening, *replying, [&] { return now.load(); }, dir.path(), {a, b}, relay.url() + "/",
                       [&](const UsablePhone& phone, const std::string& cmd, const Json& args,
                           std::optional<std::string> dev) {
                         std::lock_guard lock(handled_mutex);
                         handled.push_back({phone.id, cmd, args, dev});
                         return Json{{"ok", true}};
                       });
  std::vector<std::string> post_statuses;
  session.on_status([&](const std::string& status) { post_statuses.push_back(status); });
  PhoneSide phone(relay.url());
  const std::int64_t t0 = now;
  const auto command = [&](const std::string& id, std::int64_t t, const std::string& cmd = "panel") {
    return Json{{"n", id}, {"t", t}, {"cmd", cmd}, {"args", Json::object()}, {"dev", "Test phone"}};
  };
  const auto ok = [&](const std::string& id) { return reply_text(Json{{"ok", true}, {"re", id}, {"t", now.load()}}); };
  std::size_t seen_a = 0;
  std::size_t seen_b = 0;

  Listener listener(session);
  ASSERT_TRUE(listener.wait_live());

  // The same command twice: the second gets "already handled".
  const std::string first = phone.sealed(a, command("c1", t0));
  phone.publish(a, first);
  EXPECT_EQ(phone.next_reply(a, seen_a), ok("c1"));
  phone.publish(a, first);
  EXPECT_EQ(phone.next_reply(a, seen_a), refusal("already handled", "c1", t0));

  // Ages, through the second phone on the same connection.
  phone.publish(b, phone.sealed(b, command("old", t0 - 301)));
  EXPECT_EQ(phone.next_reply(b, seen_b), refusal("too old", "old", t0));
  phone.publish(b, phone.sealed(b, command("wake", t0 - 10790, "wake")));
  EXPECT_EQ(phone.next_reply(b, seen_b), ok("wake"));
  phone.publish(a, phone.sealed(a, command("ahead61", t0 + 61)));
  EXPECT_EQ(phone.next_reply(a, seen_a), refusal("from the future (check the phone's clock)", "ahead61", t0));
  phone.publish(a, phone.sealed(a, command("ahead60", t0 + 60)));
  EXPECT_EQ(phone.next_reply(a, seen_a), ok("ahead60"));

  // Texts that do not open get no reply: the next reply is the probe's.
  phone.publish(a, seal(to_reply_text(command("moved", t0)), a.key, a.reply_topic).value());
  const std::string short_text = base64url_encode(std::string(27, 'x'));
  phone.publish(a, short_text);
  // A size that base64 with padding would end with one "=".
  std::string pad_id = "pad";
  while ((to_reply_text(command(pad_id, t0)).size() + 28) % 3 != 2) pad_id += "d";
  const std::string padded = phone.sealed(a, command(pad_id, t0));
  phone.publish(a, padded + "=");
  phone.publish(b, phone.sealed(a, command("wrong-key", t0)));  // the first phone's key on the second's topic
  phone.publish(a, phone.sealed(a, command("probe-a", t0)));
  phone.publish(b, phone.sealed(b, command("probe-b", t0)));
  EXPECT_EQ(phone.next_reply(a, seen_a), ok("probe-a"));
  EXPECT_EQ(phone.next_reply(b, seen_b), ok("probe-b"));

  // Five admitted so far; the 31st command within the minute is refused.
  for (int i = 5; i < 30; ++i) {
    phone.publish(a, phone.sealed(a, command(fmt::format("r{}", i), t0)));
    EXPECT_EQ(phone.next_reply(a, seen_a), ok(fmt::format("r{}", i)));
  }
  const std::string thirty_first = phone.sealed(a, command("r30", t0));
  phone.publish(a, thirty_first);
  EXPECT_EQ(phone.next_reply(a, seen_a), refusal("too many commands, wait a minute", "r30", t0));
  // A minute later the same message again is not "already handled". Published in a
  // second of its own, so that a resend from the cursor carries it alone.
  now += 61;
  std::this_thread::sleep_for(1100ms);
  phone.publish(a, thirty_first);
  EXPECT_EQ(phone.next_reply(a, seen_a), ok("r30"));

  {
    std::lock_guard lock(handled_mutex);
    ASSERT_EQ(handled.size(), 31u);
    EXPECT_EQ(handled[0].phone, "aaaa0001");
    EXPECT_EQ(handled[0].dev, "Test phone");
    EXPECT_EQ(handled[1].phone, "bbbb0002");
    EXPECT_EQ(handled[1].args, (Json{{"_age", 10790}}));
  }
  listener.stop();
  EXPECT_TRUE(listener.statuses().empty()) << testing::PrintToString(listener.statuses());
  EXPECT_TRUE(post_statuses.empty());
  const auto cursor = read_file(dir / kCursorFile);
  ASSERT_TRUE(cursor && parse_cursor(*cursor));
  EXPECT_EQ(parse_seen(read_file(dir / kSeenFile).value_or("")).size(), 31u);

  // Reconnecting from the cursor, the relay sends the last second's message again.
  Listener again(session);
  ASSERT_TRUE(again.wait_live());
  EXPECT_EQ(phone.next_reply(a, seen_a), refusal("already handled", "r30", now));
  again.stop();
  EXPECT_EQ(handled.size(), 31u);
}

TEST(RelayEndToEnd, ASignInPageIsNotARelay) {
  lw::test::TestRelay relay({"--captive"});
  if (!relay.running()) GTEST_SKIP() << "no loopback relay: " << relay.error();
  test::TempDir dir;
  const auto http = os::make_http();
  RelaySession session(*http, *http, [] { return test::kRelayNow; }, dir.path(), {test::test_phone("aaaa0001", 'a')},
                       relay.url(), {});
  std::atomic<bool> stop{false};
  EXPECT_EQ(session.listen(stop), relay.url() + kNotARelay);
}

TEST(RelayEndToEnd, ARelayThatAnswersWithAnErrorStatus) {
  lw::test::TestRelay relay;
  if (!relay.running()) GTEST_SKIP() << "no loopback relay: " << relay.error();
  test::TempDir dir;
  const auto http = os::make_http();
  // The test relay knows no address with a path in front of the topics.
  RelaySession session(*http, *http, [] { return test::kRelayNow; }, dir.path(), {test::test_phone("aaaa0001", 'a')},
                       relay.url() + "/under/", {});
  std::atomic<bool> stop{false};
  EXPECT_EQ(session.listen(stop), "Couldn't reach " + relay.url() + "/under: HTTP 404");
}

TEST(RelayEndToEnd, AClosedPortCannotBeReached) {
  lw::test::TestRelay relay;
  if (!relay.running()) GTEST_SKIP() << "no loopback relay: " << relay.error();
  relay.stop();
  test::TempDir dir;
  const auto phone = test::test_phone("aaaa0001", 'a');
  const auto http = os::make_http();
  bool handled = false;
  RelaySession session(*http, *http, [] { return test::kRelayNow; }, dir.path(), {phone}, relay.url(),
                       [&](const UsablePhone&, const std::string&, const Json&, std::optional<std::string>) {
                         handled = true;
                         return Json{{"ok", true}};
                       });
  std::vector<std::string> statuses;
  session.on_status([&](const std::string& status) { statuses.push_back(status); });
  std::atomic<bool> stop{false};
  const auto status = session.listen(stop);
  const std::string prefix = "Couldn't reach " + relay.url() + ": ";
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with(prefix) && status->size() > prefix.size()) << *status;

  // A reply that cannot be published is reported the same way, once.
  session.handle_line(test::RelayRig::event_for(
      phone, to_reply_text(Json{{"n", "x"}, {"t", test::kRelayNow}, {"cmd", "panel"}})));
  EXPECT_TRUE(handled);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(statuses[0].starts_with(prefix) && statuses[0].size() > prefix.size()) << statuses[0];
}

}  // namespace
}  // namespace lw::remote
