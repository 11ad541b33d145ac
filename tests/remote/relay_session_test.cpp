// The checks an incoming command passes, as the phone sees them: which commands reach
// the handler and the exact reply each one gets.
#include "remote/relay_session.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "common/json_file.h"
#include "remote/relay_files.h"
#include "remote/relay_rig.h"
#include "support/env_number.h"

namespace lw::remote {
namespace {

using test::RelayRig;

std::string refusal(const std::string& error, std::optional<std::string> id, std::int64_t t) {
  Json reply = {{"ok", false}, {"error", error}, {"t", t}};
  if (id) reply["re"] = *id;
  return to_reply_text(reply);
}

TEST(RelaySession, AdmittedCommandReachesTheHandlerAndItsReplyIsSealedForTheReplyTopic) {
  RelayRig rig;
  rig.handler_reply = {{"ok", true}, {"panel", {{"modeLine", "Auto"}}}};
  rig.deliver(R"({"n":"c1","t":1700000000,"cmd":"mode","args":{"mode":"auto"},"dev":"Pixel\u0007"})");
  ASSERT_EQ(rig.handled.size(), 1u);
  EXPECT_EQ(rig.handled[0].phone, "aaaa0001");
  EXPECT_EQ(rig.handled[0].cmd, "mode");
  EXPECT_EQ(rig.handled[0].args, (Json{{"mode", "auto"}}));
  EXPECT_EQ(rig.handled[0].dev, "Pixel\x07");

  ASSERT_EQ(rig.http.posts.size(), 1u);
  const auto& post = rig.http.posts[0];
  EXPECT_EQ(post.url, "http://relay.test/" + rig.phones[0].reply_topic);
  EXPECT_EQ(post.header_name, "Cache");
  EXPECT_EQ(post.header_value, "yes");
  EXPECT_EQ(rig.last_reply(), R"({"ok":true,"panel":{"modeLine":"Auto"},"re":"c1","t":1700000000})");
  EXPECT_EQ(unseal(post.body, rig.phones[0].key, rig.phones[0].command_topic), std::nullopt)
      << "a reply cannot be passed off as a command";
  EXPECT_EQ(read_file(rig.dir / kSeenFile), "c1\t1700000000\n");
}

TEST(RelaySession, CommandDetailsHandedOver) {
  RelayRig rig;
  rig.deliver(R"({"n":"w","t":1699999900,"cmd":"wake","args":[1,2]})");
  rig.deliver(R"({"n":"a","t":1700000030,"cmd":"wake","args":{"minutes":5}})");  // ahead: age 0
  rig.deliver(R"({"n":"p","t":1700000000,"cmd":"panel","dev":7})");
  ASSERT_EQ(rig.handled.size(), 3u);
  EXPECT_EQ(rig.handled[0].args, (Json{{"_age", 100}}));
  EXPECT_EQ(rig.handled[1].args, (Json{{"_age", 0}, {"minutes", 5}}));
  EXPECT_EQ(rig.handled[2].args, Json::object());
  EXPECT_EQ(rig.handled[2].dev, std::nullopt);
}

TEST(RelaySession, ReplyTimeIsTakenAfterTheHandlerRan) {
  RelayRig rig;
  rig.made = std::make_unique<RelaySession>(
      rig.http, rig.http, [&rig] { return rig.now; }, rig.dir.path(), rig.phones, rig.server,
      [&rig](const UsablePhone&, const std::string&, const Json&, std::optional<std::string>) {
        rig.now += 12;  // the engine took its time
        return Json{{"ok", false}, {"error", "Lidwarden is busy"}};
      });
  rig.deliver(rig.command("slow"));
  EXPECT_EQ(rig.last_reply(), R"({"error":"Lidwarden is busy","ok":false,"re":"slow","t":1700000012})");
}

// Each command is checked against the clock at 1700000000; the first failing check answers.
TEST(RelaySession, ChecksInOrderWithTheirReplies) {
  const std::string id64(64, 'i');
  const std::string id65(65, 'i');
  const struct {
    std::string plaintext;
    std::optional<std::string> error;  // nothing: admitted
    std::optional<std::string> re;
  } cases[] = {
      {R"({"n":"a","cmd":"panel"})", "no timestamp", "a"},
      {R"({"n":"a","t":-1,"cmd":"panel"})", "no timestamp", "a"},
      {R"({"n":"a","t":1700000000.5,"cmd":"panel"})", "no timestamp", "a"},
      {R"({"n":"a","t":"1700000000","cmd":"panel"})", "no timestamp", "a"},
      {R"({"n":"","cmd":"panel"})", "no timestamp", std::nullopt},
      {R"([1,2])", "no timestamp", std::nullopt},
      {R"({"n":"a","t":1699999699,"cmd":"panel"})", "too old", "a"},
      {R"({"n":"a","t":1699999700,"cmd":"panel"})", std::nullopt, "a"},
      {R"({"n":"a","t":1699989199,"cmd":"wake"})", "too old", "a"},
      {R"({"n":"a","t":1699989200,"cmd":"wake"})", std::nullopt, "a"},
      {R"({"n":"a","t":1699999699,"cmd":"Wake"})", "too old", "a"},
      {R"({"n":"","t":1699999699,"cmd":"panel"})", "too old", std::nullopt},
      {R"({"n":"","t":1700000000,"cmd":"panel"})", "bad id", std::nullopt},
      {R"({"t":1700000000,"cmd":"panel"})", "bad id", std::nullopt},
      {R"({"n":12,"t":1700000000,"cmd":"panel"})", "bad id", std::nullopt},
      {R"({"n":")" + id65 + R"(","t":1700000000,"cmd":"panel"})", "bad id", std::nullopt},
      {R"({"n":")" + id64 + R"(","t":1700000000,"cmd":"panel"})", std::nullopt, id64},
      {R"({"n":"","t":1700000061,"cmd":"panel"})", "bad id", std::nullopt},
      {R"({"n":"a","t":1700000061,"cmd":"panel"})", "from the future (check the phone's clock)", "a"},
      {R"({"n":"a","t":18446744073709551615,"cmd":"panel"})", "from the future (check the phone's clock)", "a"},
      {R"({"n":"a","t":1700000060,"cmd":"panel"})", std::nullopt, "a"},
  };
  for (const auto& c : cases) {
    RelayRig rig;
    rig.deliver(c.plaintext);
    ASSERT_EQ(rig.http.posts.size(), 1u) << c.plaintext;
    if (c.error) {
      EXPECT_EQ(rig.last_reply(), refusal(*c.error, c.re, rig.now)) << c.plaintext;
      EXPECT_TRUE(rig.handled.empty()) << c.plaintext;
      // Nothing to remember, so nothing written.
      EXPECT_EQ(read_file(rig.dir / kSeenFile), std::nullopt) << c.plaintext;
    } else {
      EXPECT_EQ(rig.last_reply(), to_reply_text(Json{{"ok", true}, {"re", *c.re}, {"t", rig.now}})) << c.plaintext;
      EXPECT_EQ(rig.handled.size(), 1u) << c.plaintext;
    }
  }
}

TEST(RelaySession, TheSameCommandTwiceIsAlreadyHandled) {
  RelayRig rig;
  const std::string command = rig.command("twice");
  rig.deliver(command);
  rig.now += 1;
  rig.deliver(command);
  EXPECT_EQ(rig.handled.size(), 1u);
  ASSERT_EQ(rig.http.posts.size(), 2u);
  EXPECT_EQ(rig.last_reply(), refusal("already handled", "twice", rig.now));
  EXPECT_EQ(read_file(rig.dir / kSeenFile), "twice\t1700000000\n");
}

TEST(RelaySession, AnIdIsForgottenOnlyOnceItsCommandCouldNoLongerBeAccepted) {
  RelayRig rig;
  const std::string wake = rig.command("w", "wake");
  rig.deliver(wake);
  rig.now += 10860;  // still remembered: t + 10860 is not before now
  rig.deliver(rig.command("x"));
  rig.deliver(wake);
  EXPECT_EQ(rig.last_reply(), refusal("too old", "w", rig.now)) << "age is checked before replays";
  EXPECT_EQ(read_file(rig.dir / kSeenFile), "w\t1700000000\nx\t1700010860\n");
  rig.now += 1;
  rig.deliver(rig.command("y"));
  EXPECT_EQ(read_file(rig.dir / kSeenFile), "x\t1700010860\ny\t1700010861\n");
}

TEST(RelaySession, TheThirtyFirstCommandInAMinuteIsRefusedAndNotRemembered) {
  RelayRig rig;
  for (int i = 0; i < 30; ++i) {
    rig.deliver(rig.command(fmt::format("c{}", i)));
    if (i == 15) rig.now += 60;  // the first sixteen still count: not more than 60 s old
  }
  EXPECT_EQ(rig.handled.size(), 30u);
  const std::string refused = rig.command("c30");
  rig.deliver(refused);
  EXPECT_EQ(rig.last_reply(), refusal("too many commands, wait a minute", "c30", rig.now));
  EXPECT_EQ(rig.handled.size(), 30u);

  rig.now += 1;  // the first sixteen are now more than a minute old
  rig.deliver(refused);
  EXPECT_EQ(rig.handled.size(), 31u);
  EXPECT_EQ(rig.last_reply(), to_reply_text(Json{{"ok", true}, {"re", "c30"}, {"t", rig.now}}));
}

TEST(RelaySession, EarlierRefusalsAreNeitherCountedNorRemembered) {
  RelayRig rig;
  const std::string ahead = to_reply_text(Json{{"n", "early"}, {"t", rig.now + 61}, {"cmd", "panel"}});
  for (int i = 0; i < 40; ++i) rig.deliver(ahead);
  EXPECT_EQ(rig.last_reply(), refusal("from the future (check the phone's clock)", "early", rig.now));
  rig.now += 1;
  rig.deliver(ahead);
  EXPECT_EQ(rig.last_reply(), to_reply_text(Json{{"ok", true}, {"re", "early"}, {"t", rig.now}}));
}

TEST(RelaySession, CommandsTheHandlerRefusesStayCountedAndRemembered) {
  RelayRig rig;
  rig.handler_reply = {{"ok", false}, {"error", "quit isn't allowed from the phone"}};
  for (int i = 0; i < 30; ++i) rig.deliver(rig.command(fmt::format("q{}", i), "quit"));
  EXPECT_EQ(rig.last_reply(),
            to_reply_text(
                Json{{"ok", false}, {"error", "quit isn't allowed from the phone"}, {"re", "q29"}, {"t", rig.now}}));
  rig.deliver(rig.command("q0", "quit"));
  EXPECT_EQ(rig.last_reply(), refusal("already handled", "q0", rig.now));
  rig.deliver(rig.command("new"));
  EXPECT_EQ(rig.last_reply(), refusal("too many commands, wait a minute", "new", rig.now));
  EXPECT_EQ(rig.handled.size(), 30u);
}

TEST(RelaySession, MessagesThatDoNotOpenGetNoReplyAndLeaveTheSeenListAlone) {
  RelayRig rig;
  const auto& phone = rig.phones[0];
  const std::string reply_sealed = seal(rig.command("r"), phone.key, phone.reply_topic).value();
  const std::string lines[] = {
      to_reply_text(Json{{"event", "message"}, {"topic", phone.command_topic}, {"message", reply_sealed}}),
      to_reply_text(Json{{"event", "message"}, {"topic", phone.command_topic}, {"message", "short"}}),
      to_reply_text(Json{{"event", "message"}, {"topic", phone.command_topic}}),
      RelayRig::event_for(phone, "not json"),
      RelayRig::event_for(phone, "{\"n\":\"x\",\"t\":1700000000,"),
  };
  std::ofstream(rig.dir / kSeenFile, std::ios::binary) << "known\t1700000000\n";
  for (const auto& line : lines) {
    rig.session().handle_line(line);
    EXPECT_EQ(read_file(rig.dir / kSeenFile), "known\t1700000000\n") << line;
  }
  EXPECT_TRUE(rig.http.posts.empty());
  EXPECT_TRUE(rig.handled.empty());
}

// A relay that kept a day of commands while nobody listened (a laptop asleep since
// yesterday): they go unanswered and cost no write each, and a fresh command behind them
// is run and answered. A phone whose clock runs behind is still told why: the relay got
// its command just now. LIDWARDEN_RELAY_BACKLOG sets how many stale ones (default 2000;
// bench/relay_bench times 10,000).
TEST(RelaySession, AStaleBacklogIsSkippedQuietlyAndAFreshCommandBehindItRuns) {
  RelayRig rig;
  const auto count = test::env_number("LIDWARDEN_RELAY_BACKLOG", 2'000, 1, 10'000'000);
  ASSERT_TRUE(count);
  const auto day_ago = static_cast<std::uint64_t>(rig.now - 86'400);
  for (std::int64_t i = 0; i < *count; ++i) {
    const std::string cmd = i % 2 == 0 ? "mode" : "wake";
    rig.http.lines.push_back(RelayRig::event_for(
        rig.phones[static_cast<std::size_t>(i % 2)],
        rig.command("old-" + std::to_string(i), cmd, 86'400 - i / 100), day_ago + static_cast<std::uint64_t>(i / 100)));
  }
  rig.http.lines.push_back(RelayRig::event_for(rig.phones[0], rig.command("fresh"), static_cast<std::uint64_t>(test::kRelayNow)));
  std::atomic<bool> stop{false};
  EXPECT_EQ(rig.session().listen(stop), std::nullopt);
  ASSERT_EQ(rig.handled.size(), 1u);
  EXPECT_EQ(rig.handled[0].cmd, "panel");
  EXPECT_EQ(rig.replies(), std::vector<std::string>{to_reply_text(Json{{"ok", true}, {"re", "fresh"}, {"t", rig.now}})});
  EXPECT_EQ(read_file(rig.dir / kCursorFile), std::to_string(test::kRelayNow));
  EXPECT_EQ(read_file(rig.dir / kSeenFile), "fresh\t1700000000\n");

  rig.session().handle_line(RelayRig::event_for(rig.phones[0], rig.command("slow-clock", "panel", 400),
                                                   static_cast<std::uint64_t>(test::kRelayNow)));
  EXPECT_EQ(rig.last_reply(), refusal("too old", "slow-clock", rig.now));
}

TEST(RelaySession, SeveralPhonesShareOneListenAndTheTopicPicksTheKey) {
  RelayRig rig;
  rig.server = "http://relay.test//";
  rig.session();
  rig.http.lines = {
      RelayRig::event_for(rig.phones[1], rig.command("from-b")),
      RelayRig::event_for(rig.phones[0], rig.command("from-a")),
      // Sealed with the first phone's key but published on the second phone's topic.
      [&] {
        auto event = parse_json_sorted(RelayRig::event_for(rig.phones[0], rig.command("moved"))).value();
        event["topic"] = rig.phones[1].command_topic;
        return to_reply_text(event);
      }(),
      // A topic of no paired phone.
      to_reply_text(Json{{"event", "message"}, {"topic", "lidwarden-000000000000000000000000"}, {"message", "x"}}),
  };
  std::atomic<bool> stop{false};
  EXPECT_EQ(rig.session().listen(stop), std::nullopt);
  ASSERT_EQ(rig.http.gets.size(), 1u);
  EXPECT_EQ(rig.http.gets[0],
            "http://relay.test/" + rig.phones[0].command_topic + "," + rig.phones[1].command_topic + "/json");
  ASSERT_EQ(rig.handled.size(), 2u);
  EXPECT_EQ(rig.handled[0].phone, "bbbb0002");
  EXPECT_EQ(rig.handled[1].phone, "aaaa0001");
  ASSERT_EQ(rig.http.posts.size(), 2u);
  EXPECT_EQ(rig.http.posts[0].url, "http://relay.test/" + rig.phones[1].reply_topic);
  EXPECT_EQ(rig.http.posts[1].url, "http://relay.test/" + rig.phones[0].reply_topic);
  EXPECT_EQ(rig.replies()[0], to_reply_text(Json{{"ok", true}, {"re", "from-b"}, {"t", rig.now}}));
}

// The most phones a laptop pairs are still one listening request.
TEST(RelaySession, TenPhonesAreOneListen) {
  RelayRig rig;
  rig.phones.clear();
  std::string topics;
  for (char n = 0; n < 10; ++n) {
    rig.phones.push_back(test::test_phone("phone00" + std::to_string(n), static_cast<char>('A' + 4 * n)));
    topics += (n == 0 ? "" : ",") + rig.phones.back().command_topic;
  }
  std::atomic<bool> stop{false};
  EXPECT_EQ(rig.session().listen(stop), std::nullopt);
  EXPECT_EQ(rig.http.gets, std::vector<std::string>{"http://relay.test/" + topics + "/json"});
}

TEST(RelaySession, CursorFollowsEveryMessageEventBeforeAnyCheck) {
  RelayRig rig;
  test::TempDir& dir = rig.dir;
  write_cursor(dir.path(), " 1699990000\n");
  EXPECT_EQ(rig.session().current_listen_url(),
            "http://relay.test/" + rig.phones[0].command_topic + "," + rig.phones[1].command_topic +
                "/json?since=1699990000");
  rig.session().handle_line(R"({"event":"message","time":1700000123,"topic":"lidwarden-none","message":"x"})");
  EXPECT_EQ(read_file(dir / kCursorFile), "1700000123");
  EXPECT_EQ(rig.session().cursor(), "1700000123");
  rig.session().handle_line(R"({"event":"keepalive","time":1700000999})");
  rig.session().handle_line(R"({"event":"message","time":0,"topic":"lidwarden-none"})");
  EXPECT_EQ(read_file(dir / kCursorFile), "1700000123");
  EXPECT_TRUE(rig.session().current_listen_url().ends_with("/json?since=1700000123"));
}

TEST(RelaySession, ASeenListOnDiskIsHonouredFromTheStart) {
  RelayRig rig;
  std::ofstream(rig.dir / kSeenFile) << "old\t1690000000\nknown\t1700000000\nknown\t1\nbroken\n";
  rig.deliver(rig.command("known"));
  EXPECT_EQ(rig.last_reply(), refusal("already handled", "known", rig.now));
  // Rewritten from the list: duplicates and broken lines gone, expired entries dropped.
  EXPECT_EQ(read_file(rig.dir / kSeenFile), "known\t1700000000\n");
}

TEST(RelaySession, StreamLinesAndLiveness) {
  RelayRig rig;
  int live_calls = 0;
  rig.session().on_live([&] { ++live_calls; });
  rig.http.lines = {"", "not json", R"({"event":"keepalive"})"};
  std::atomic<bool> stop{false};
  EXPECT_EQ(rig.session().listen(stop), std::nullopt);
  EXPECT_FALSE(rig.session().live());
  EXPECT_EQ(live_calls, 0);

  rig.http.lines = {R"({"event":"open","topic":"x"})" "\r", RelayRig::event_for(rig.phones[0], rig.command("a")) + "\r",
                    R"({"event":"open"})"};
  EXPECT_EQ(rig.session().listen(stop), std::nullopt);
  EXPECT_TRUE(rig.session().live());
  EXPECT_EQ(live_calls, 1);
  EXPECT_EQ(rig.handled.size(), 1u);

  // A message alone makes the connection live as well, once per connection.
  rig.http.lines = {RelayRig::event_for(rig.phones[0], rig.command("b"))};
  EXPECT_EQ(rig.session().listen(stop), std::nullopt);
  EXPECT_EQ(live_calls, 2);
}

TEST(RelaySession, NothingIsHandledOnceStopIsSet) {
  RelayRig rig;
  std::atomic<bool> stop{false};
  rig.made = std::make_unique<RelaySession>(
      rig.http, rig.http, [&rig] { return rig.now; }, rig.dir.path(), rig.phones, rig.server,
      [&](const UsablePhone&, const std::string& cmd, const Json&, std::optional<std::string>) {
        rig.handled.push_back({"", cmd, {}, {}});
        stop = true;
        return Json{{"ok", true}};
      });
  rig.http.lines = {RelayRig::event_for(rig.phones[0], rig.command("first")),
                    RelayRig::event_for(rig.phones[0], rig.command("second"))};
  EXPECT_EQ(rig.session().listen(stop), std::nullopt);
  EXPECT_EQ(rig.handled.size(), 1u);
}

TEST(RelaySession, ListenFailuresGiveTheStatusLine) {
  RelayRig rig;
  rig.server = "http://relay.test/";
  std::atomic<bool> stop{false};
  rig.http.get_error = "Couldn't connect to server";
  EXPECT_EQ(rig.session().listen(stop), "Couldn't reach http://relay.test: Couldn't connect to server");
  rig.http.get_error.reset();
  rig.http.status = 502;
  EXPECT_EQ(rig.session().listen(stop), "Couldn't reach http://relay.test: HTTP 502");
  rig.http.status = 200;
  rig.http.content_type = "text/html; charset=utf-8";
  rig.http.lines = {RelayRig::event_for(rig.phones[0], rig.command("never"))};
  EXPECT_EQ(rig.session().listen(stop),
            "http://relay.test didn't answer like a relay (a Wi-Fi sign-in page or proxy in the way?)");
  rig.http.content_type = "";
  EXPECT_EQ(rig.session().listen(stop),
            "http://relay.test didn't answer like a relay (a Wi-Fi sign-in page or proxy in the way?)");
  EXPECT_TRUE(rig.handled.empty());
  EXPECT_FALSE(rig.session().live());
}

TEST(RelaySession, AFailedReplyIsReportedAndNotRetried) {
  RelayRig rig;
  rig.http.post_error = "HTTP 500";
  rig.deliver(rig.command("a"));
  rig.deliver(rig.command("a"));
  EXPECT_EQ(rig.http.posts.size(), 2u);
  EXPECT_EQ(rig.statuses, (std::vector<std::string>{"Couldn't reach http://relay.test: HTTP 500",
                                                     "Couldn't reach http://relay.test: HTTP 500"}));
}

}  // namespace
}  // namespace lw::remote
