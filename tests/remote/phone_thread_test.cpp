// The phone listener on its own: reconnecting and backing off, stopping, the commands a
// phone may send, and what the engine is told. The engine's side is played by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "remote/phone_fakes.h"
#include "remote/phone_thread.h"
#include "remote/relay_rig.h"
#include "remote/relay_session.h"

namespace lw::remote {
namespace {

using namespace std::chrono_literals;
using test::Connection;

constexpr char kServer[] = "http://relay.test";
const std::string kOffline = unreachable_text(kServer, "offline");

// What the listener sent the engine, as text ("status:<text>", "status:-", "request:<cmd>",
// "seen:<id>:<label>").
struct EngineSide {
  std::vector<std::string> got;
  std::vector<PhoneRequest> requests;
  // Answers every request at once with this, when set.
  std::optional<Json> answer;
  // Drops every request instead, as the engine does once their deadline passed.
  bool drop = false;
  std::shared_ptr<EngineOutbox> outbox = std::make_shared<EngineOutbox>([this](PhoneMessage message) {
    if (auto* r = std::get_if<PhoneRequest>(&message)) {
      got.push_back("request:" + r->name);
      if (answer) r->reply->put(*answer);
      if (drop) r->reply->close();
      requests.push_back(*r);
    } else if (auto* s = std::get_if<PhoneStatus>(&message)) {
      got.push_back("status:" + s->text.value_or("-"));
    } else if (auto* seen = std::get_if<PhoneSeen>(&message)) {
      got.push_back("seen:" + seen->phone_id + ":" + seen->label.value_or("-"));
    }
  });
};

PhoneLinks links_for(EngineSide& engine, const std::filesystem::path& dir) {
  PhoneLinks links;
  links.dir = dir;
  links.unix_now = [] { return lw::test::kRelayNow; };
  links.monotonic_ms = [] { return std::int64_t{5000}; };
  links.make_http = test::offline_http();
  links.sleep_second = [](const std::atomic<bool>&) {};
  links.reply_wait = 0ms;
  links.outbox = engine.outbox;
  return links;
}

// The log's waits as the number of one-second steps between connection attempts.
std::vector<std::string> compact(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  int seconds = 0;
  for (const std::string& entry : log) {
    if (entry == "s") {
      ++seconds;
      continue;
    }
    if (seconds) out.push_back(std::to_string(seconds));
    seconds = 0;
    out.push_back(entry);
  }
  if (seconds) out.push_back(std::to_string(seconds));
  return out;
}

struct LoopRun {
  std::vector<std::string> log;
  EngineSide engine;
};

// Runs the connection loop over `script` until the sleeper has been asked for
// `stop_after` seconds.
void run_loop(LoopRun& run, std::vector<Connection> script, int stop_after) {
  lw::test::TempDir dir;
  std::atomic<bool> stop{false};
  PhoneLinks links = links_for(run.engine, dir.path());
  auto shared_script = std::make_shared<std::vector<Connection>>(std::move(script));
  links.make_http = [&run, shared_script]() -> std::unique_ptr<os::Http> {
    return std::make_unique<test::ScriptHttp>(std::exchange(*shared_script, {}), run.log);
  };
  int slept = 0;
  links.sleep_second = [&](const std::atomic<bool>&) {
    run.log.push_back("s");
    if (++slept == stop_after) stop = true;
  };
  PhoneListener(links, kServer, {lw::test::test_phone("aaaa0001", 'a')}, stop).run();
}

TEST(PhoneListener, BackOffDoublesToTwoMinutesAfterFailures) {
  LoopRun run;
  run_loop(run, {}, 5 + 10 + 20 + 40 + 80 + 120 + 120);
  EXPECT_EQ(compact(run.log), (std::vector<std::string>{"get", "5", "get", "10", "get", "20", "get", "40", "get", "80",
                                                        "get", "120", "get", "120"}));
  EXPECT_EQ(run.engine.got, std::vector<std::string>(7, "status:" + kOffline));
}

TEST(PhoneListener, AConnectionThatDeliveredEventsReconnectsAtOnceAndResetsTheBackOff) {
  LoopRun run;
  const std::string open = R"({"event":"open"})";
  run_loop(run,
           {Connection{"offline"},
            Connection{std::nullopt, {open}, "text/html"},  // a sign-in page, not a relay
            Connection{std::nullopt, {R"({"event":"keepalive"})"}},  // no event: counts as failed
            Connection{std::nullopt, {open}}, Connection{std::nullopt, {open}}},
           5 + 10 + 20 + 5 + 10);
  EXPECT_EQ(compact(run.log), (std::vector<std::string>{"get", "5", "get", "10", "get", "20", "get", "get", "get",
                                                        "5", "get", "10"}));
  EXPECT_EQ(run.engine.got,
            (std::vector<std::string>{"status:" + kOffline, "status:" + not_a_relay_text(kServer), "status:-",
                                      "status:-", "status:" + kOffline, "status:" + kOffline}));
}

TEST(PhoneListener, StoppingDuringATwoMinuteWaitEndsTheThreadWithinAboutASecond) {
  lw::test::TempDir dir;
  EngineSide engine;
  std::atomic<bool> stop{false};
  std::atomic<bool> in_long_wait{false};
  PhoneLinks links = links_for(engine, dir.path());
  int steps = 0;
  // The short waits pass at once; the two-minute one sleeps for real.
  links.sleep_second = [&](const std::atomic<bool>& flag) {
    if (++steps <= 5 + 10 + 20 + 40 + 80) return;
    in_long_wait = true;
    sleep_one_second(flag);
  };
  std::thread thread([&] { PhoneListener(links, kServer, {lw::test::test_phone("aaaa0001", 'a')}, stop).run(); });
  ASSERT_TRUE(test::eventually([&] { return in_long_wait.load(); }));
  const auto asked = std::chrono::steady_clock::now();
  stop = true;
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
  EXPECT_LT(steps, 5 + 10 + 20 + 40 + 80 + 5);
  // Nothing after the stop: the last status is the failure before the long wait.
  EXPECT_EQ(engine.got.size(), 6u);
}

class PhoneCommands : public ::testing::Test {
 protected:
  lw::test::TempDir dir;
  EngineSide engine;
  std::atomic<bool> stop{false};
  UsablePhone phone = lw::test::test_phone("aaaa0001", 'a');
  PhoneListener listener{links_for(engine, dir.path()), kServer, {phone}, stop};
  Json ask(const std::string& cmd, const std::optional<std::string>& dev = std::nullopt) {
    return listener.handle(phone, cmd, Json::object(), dev);
  }
};

TEST_F(PhoneCommands, NamesOutsideThePhoneListNeverReachTheEngine) {
  for (const std::string name : {"quit", "hold", "release", "loosen", "status", "", "Panel"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(to_reply_text(ask(name, "Pixel")),
              to_reply_text(Json{{"ok", false}, {"error", name + " isn't allowed from the phone"}}));
  }
  EXPECT_EQ(engine.got, std::vector<std::string>{});
}

TEST_F(PhoneCommands, TheEnginesAnswerComesBackAndThePhoneIsNoted) {
  engine.answer = Json{{"ok", true}, {"panel", Json::object()}};
  const Json args = {{"mode", "off"}};
  EXPECT_EQ(listener.handle(phone, "mode", args, " \x01Pixel\x7f 8\xc2\x85 "), *engine.answer);
  EXPECT_EQ(engine.got, (std::vector<std::string>{"request:mode", "seen:aaaa0001:Pixel 8"}));
  ASSERT_EQ(engine.requests.size(), 1u);
  EXPECT_EQ(engine.requests[0].args, args);
  EXPECT_EQ(engine.requests[0].deadline_ms, 5000 + 10'000);
}

TEST_F(PhoneCommands, NoAnswerIsBusyAndAClosedEngineIsQuitting) {
  EXPECT_EQ(to_reply_text(ask("panel")), R"({"error":"Lidwarden is busy","ok":false})");
  EXPECT_EQ(engine.got, (std::vector<std::string>{"request:panel", "seen:aaaa0001:-"}));
  engine.outbox->close();
  EXPECT_EQ(to_reply_text(ask("power")), R"({"error":"Lidwarden is quitting","ok":false})");
  EXPECT_EQ(engine.got.size(), 2u);
}

TEST(PhoneListenerWait, ARequestTheEngineDropsIsBusyWithoutSittingOutTheWait) {
  lw::test::TempDir dir;
  EngineSide engine;
  engine.drop = true;
  std::atomic<bool> stop{false};
  PhoneLinks links = links_for(engine, dir.path());
  links.reply_wait = 60s;
  const UsablePhone phone = lw::test::test_phone("aaaa0001", 'a');
  PhoneListener listener(links, kServer, {phone}, stop);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(to_reply_text(listener.handle(phone, "panel", Json::object(), std::nullopt)),
            R"({"error":"Lidwarden is busy","ok":false})");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
}

TEST(PhoneLabel, ControlCharactersGoThenFortyCharactersThenTrim) {
  const std::string e_acute = "\xc3\xa9";
  std::string forty_one;
  for (int i = 0; i < 41; ++i) forty_one += e_acute;
  const struct {
    std::string given;
    std::optional<std::string> label;
  } cases[] = {
      {"  Pixel 8 ", "Pixel 8"},
      {"\x01Ph\x1fo\x7fn\xc2\x9f" "e\t", "Phone"},
      {forty_one, forty_one.substr(0, 80)},
      {" " + std::string(39, 'a') + "bcd", std::string(39, 'a')},  // cut before the trim
      {"   ", std::nullopt},
      {"\n\r\x7f", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(clean_label(c.given), c.label);
  }
}

}  // namespace
}  // namespace lw::remote
