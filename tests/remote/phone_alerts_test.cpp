// Phone alerts on their own: the topic a person subscribes to, the address each alert goes
// to, and a batch posted through the real HTTP client to the loopback relay.
#include "remote/phone_alerts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/relay.h"
#include "tests/remote/alert_relay.h"

namespace lw::remote {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";

// Six characters from the alphabet's positions, lowest 5 bits first.
constexpr std::uint64_t pack(std::initializer_list<std::uint64_t> positions) {
  std::uint64_t n = 0;
  int shift = 0;
  for (const std::uint64_t p : positions) {
    n |= p << shift;
    shift += 5;
  }
  return n;
}

TEST(AlertTopic, EachNumberGivesSixCharactersFromItsLowBitsUp) {
  EXPECT_EQ(alert_topic_from(0, 0), "lidwarden-aaaaaaaaaaaa");
  EXPECT_EQ(alert_topic_from(pack({0, 1, 2, 3, 4, 31}), pack({10, 11, 12, 23, 24, 30})),
            "lidwarden-abcde9kmnz28");
  // Bits above the thirty used change nothing.
  EXPECT_EQ(alert_topic_from(pack({5, 6, 7, 8, 9, 13}) | (~std::uint64_t{0} << 30), ~std::uint64_t{0}),
            "lidwarden-fghijp999999");
}

TEST(AlertTopic, TwoFreshNumbersComeFromTheRandomSource) {
  std::vector<std::size_t> asked;
  std::vector<std::string> given = {std::string("\x00\x00\x00\x00\x00\x00\x00\x21", 8),
                                    std::string("\xff\xff\xff\xff\xc0\x00\x00\x1f", 8)};
  const auto topic = make_alert_topic([&](std::size_t size) -> std::optional<std::string> {
    asked.push_back(size);
    const std::string bytes = given.at(asked.size() - 1);
    return bytes;
  });
  EXPECT_EQ(asked, (std::vector<std::size_t>{8, 8}));
  // 0x21 is 1 + (1 << 5); 0x1f picks "9", and the bits from 30 up are beyond the six.
  EXPECT_EQ(topic, "lidwarden-bbaaaa9aaaaa");

  EXPECT_EQ(make_alert_topic([](std::size_t) { return std::optional<std::string>(); }), std::nullopt);
  EXPECT_EQ(make_alert_topic([](std::size_t) { return std::optional<std::string>("short"); }), std::nullopt);
}

TEST(AlertTopic, TheSystemGeneratorGivesUsableTopicsThatDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const auto topic = make_alert_topic();
    ASSERT_TRUE(topic.has_value());
    ASSERT_EQ(topic->size(), kAlertTopicSize);
    EXPECT_EQ(topic->substr(0, 10), "lidwarden-");
    EXPECT_EQ(topic->find_first_not_of(kAlphabet, 10), std::string::npos) << *topic;
    EXPECT_TRUE(usable_ntfy_topic(*topic));
    seen.insert(*topic);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(AlertTopic, OnlyShortPlainAsciiNamesAreUsable) {
  struct Case {
    std::string topic;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"lidwarden-abc", true},
      {"Lid_warden-42", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"my topic", false},
      {"caf\xc3\xa9", false},
      {"a.b", false},
      {"a/b", false},
      {"a?b", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(usable_ntfy_topic(c.topic), c.usable) << c.topic;
}

TEST(AlertUrl, TheTitleIsPercentEncodedByteByByte) {
  EXPECT_EQ(alert_url("https://ntfy.sh", "lidwarden-abc", "Work done: \xc3\xa9t\xc3\xa9 \xe2\x9c\x93 100%"),
            "https://ntfy.sh/lidwarden-abc?title=Work%20done%3A%20%C3%A9t%C3%A9%20%E2%9C%93%20100%25");
  // A service written with a trailing "/" gives the same address; kept characters stay.
  EXPECT_EQ(alert_url("http://127.0.0.1:8080/", "t_1", "a-b.c_d~e&f=g"),
            "http://127.0.0.1:8080/t_1?title=a-b.c_d~e%26f%3Dg");
  EXPECT_EQ(alert_url("https://ntfy.sh", "t", ""), "https://ntfy.sh/t?title=");
  EXPECT_EQ(alert_page("https://ntfy.sh/", "lidwarden-abc"), "https://ntfy.sh/lidwarden-abc");
  EXPECT_EQ(std::string(kAlertService), "https://ntfy.sh");
}

class AlertsToRelay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { relay_ = new lw::test::TestRelay(); }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }
  void SetUp() override {
    if (!relay_->running()) GTEST_SKIP() << "no relay: " << relay_->error();
  }
  static lw::test::TestRelay* relay_;
};
lw::test::TestRelay* AlertsToRelay::relay_ = nullptr;

TEST_F(AlertsToRelay, ABatchArrivesInOrderWithItsTitlesAndBodiesIntact) {
  const std::string accented = "Caf\xc3\xa9 \xc3\xa9t\xc3\xa9 \xe2\x9c\x93 100% & more";
  std::vector<Toast> batch = {{"Work finished", "Claude Code is done.\nThe laptop may sleep."},
                              {accented, "Body with \xc3\xa9 and a \"quote\""}};
  auto done = send_alerts(batch, "alerts-order", relay_->url() + "/");
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(remote::test::published(relay_->url(), "alerts-order"),
            (std::vector<std::string>{"Work finished|Claude Code is done.\nThe laptop may sleep.",
                                      accented + "|Body with \xc3\xa9 and a \"quote\""}));
}

TEST_F(AlertsToRelay, AFailedAlertDoesNotStopTheNextAndBatchesAreTracked) {
  AlertBatches batches;
  // The relay refuses a body over 64 KiB; the alert after it still goes.
  batches.send({{"too big", std::string(70 * 1024, 'x')}, {"after", "still sent"}}, "alerts-failed", relay_->url());
  batches.send({{"second batch", ""}}, "alerts-failed-2", relay_->url());
  // An address where nothing listens costs the batch, not the caller.
  batches.send({{"lost", "nobody listens"}}, "alerts-lost", "http://127.0.0.1:1");
  EXPECT_EQ(batches.sent(), 3u);
  ASSERT_TRUE(batches.wait(20s));
  EXPECT_EQ(remote::test::published(relay_->url(), "alerts-failed"), std::vector<std::string>{"after|still sent"});
  EXPECT_EQ(remote::test::published(relay_->url(), "alerts-failed-2"), std::vector<std::string>{"second batch|"});
}

}  // namespace
}  // namespace lw::remote
