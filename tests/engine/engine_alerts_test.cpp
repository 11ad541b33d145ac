// Phone alerts from the tray: the notifications the engine shows reach the topic on the
// (loopback) ntfy service, an unusable topic sends nothing, and the menu's "on" makes a
// fresh topic and opens its page.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "common/json_file.h"
#include "remote/phone_alerts.h"
#include "settings/config.h"
#include "settings/files.h"
#include "support/engine_rig.h"
#include "support/relay.h"
#include "tests/remote/alert_relay.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

class EngineAlerts : public test::EngineRig {
 protected:
  static void SetUpTestSuite() { relay_ = new test::TestRelay(); }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }
  void SetUp() override {
    if (!relay_->running()) GTEST_SKIP() << "no relay: " << relay_->error();
    sim.change([](OrderedJson& m) { m["environment"][remote::kAlertServiceVariable] = relay_->url(); });
  }
  void write_config(const std::string& text) {
    ASSERT_FALSE(write_atomic(dir / "config.json", text));
    // A stamp of its own, so the reload check sees the edit even where the clock is coarse.
    std::filesystem::last_write_time(dir / "config.json", std::filesystem::file_time_type::clock::now() +
                                                              std::chrono::hours(1) + std::chrono::seconds(++edits_));
  }
  void write_topic(const std::string& topic) {
    Config c;
    c.ntfy_topic = topic;
    write_config(config_text(c));
  }
  std::string topic_in_file() {
    const auto file = parse_json(read_file(dir / "config.json").value_or(""));
    return file ? file->value("ntfyTopic", "<none>") : "<unreadable>";
  }
  OrderedJson started() { return sim.snapshot()["programs"]["started"]; }
  std::vector<std::string> published(const std::string& topic) {
    EXPECT_TRUE(engine.alert_batches().wait(20s));
    return remote::test::published(relay_->url(), topic);
  }

  static test::TestRelay* relay_;
  int edits_ = 0;
};
test::TestRelay* EngineAlerts::relay_ = nullptr;

TEST_F(EngineAlerts, ShownNotificationsReachTheTopicAsShown) {
  write_topic("engine-alerts-shown");
  start();
  // A broken hand edit: the engine's own notification, and the topic stays in force.
  std::string broken = config_text(engine.state().config);
  broken.insert(broken.rfind('\n'), ",");
  write_config(broken);
  for (int i = 0; i < 10 && shown().empty(); ++i) advance(2);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].substr(0, 27), "Settings file has an error|");
  // Two in one batch keep their order; a title with spaces and accents arrives intact.
  engine.queue_toast("Work finished", "Claude Code is done.");
  engine.queue_toast("Caf\xc3\xa9 \xe2\x9c\x93 100%", "Battery at 20\xc2\xa0%");
  advance(2);
  EXPECT_EQ(engine.alert_batches().sent(), 2u);
  EXPECT_EQ(published("engine-alerts-shown"), shown());
  EXPECT_EQ(shown().size(), 3u);
}

TEST_F(EngineAlerts, ATopicWithASpaceInTheFileSendsNothing) {
  write_config("{\"ntfyTopic\": \"engine alerts\"}");
  start();
  EXPECT_EQ(engine.state().config.ntfy_topic, "");
  engine.queue_toast("Work finished", "Claude Code is done.");
  advance(2);
  // The desktop still gets both: the topic not taken, and the work.
  EXPECT_EQ(shown(), (std::vector<std::string>{
                         "Settings file has an error|config.json: ntfyTopic is not a topic name: at most 64 letters, "
                         "digits, \"-\" or \"_\" (the topic in force used).",
                         "Work finished|Claude Code is done."}));
  EXPECT_EQ(engine.alert_batches().sent(), 0u);
}

TEST_F(EngineAlerts, TheEngineChecksTheTopicItHoldsBeforeSending) {
  start();
  const std::vector<std::string> refused = {"engine alerts", std::string(65, 'a'), "caf\xc3\xa9", "a/b", ""};
  for (const std::string& topic : refused) {
    engine.mutable_state().config.ntfy_topic = topic;
    engine.queue_toast("Work finished", "Claude Code is done.");
    advance(2);
    EXPECT_EQ(engine.state().config.ntfy_topic, topic);  // still in force when the batch was shown
  }
  EXPECT_EQ(shown().size(), 5u);
  EXPECT_EQ(engine.alert_batches().sent(), 0u);
}

TEST_F(EngineAlerts, TurningOnMakesAFreshTopicEachTimeAndOpensItsPage) {
  start();
  send(action::TurnOnPhoneAlerts{});
  const std::string first = engine.state().config.ntfy_topic;
  EXPECT_TRUE(std::regex_match(first, std::regex("lidwarden-[a-km-np-z2-9]{12}"))) << first;
  EXPECT_EQ(topic_in_file(), first);
  ASSERT_EQ(started().size(), 1u);
  EXPECT_EQ(started()[0]["program"], "explorer.exe");
  EXPECT_EQ(started()[0]["arguments"], OrderedJson::array({relay_->url() + "/" + first}));

  // A stale menu's second "on" keeps the topic a phone may have subscribed to.
  send(action::TurnOnPhoneAlerts{});
  EXPECT_EQ(engine.state().config.ntfy_topic, first);
  send(action::OpenPhoneAlertPage{});
  ASSERT_EQ(started().size(), 3u);
  EXPECT_EQ(started()[2]["arguments"], OrderedJson::array({relay_->url() + "/" + first}));

  send(action::TurnOffPhoneAlerts{});
  EXPECT_EQ(topic_in_file(), "");
  send(action::OpenPhoneAlertPage{});  // nothing to open
  EXPECT_EQ(started().size(), 3u);
  send(action::TurnOnPhoneAlerts{});
  const std::string second = engine.state().config.ntfy_topic;
  EXPECT_TRUE(std::regex_match(second, std::regex("lidwarden-[a-km-np-z2-9]{12}"))) << second;
  EXPECT_NE(second, first);
  EXPECT_EQ(topic_in_file(), second);
  ASSERT_EQ(started().size(), 4u);
  EXPECT_EQ(started()[3]["arguments"], OrderedJson::array({relay_->url() + "/" + second}));

  // Alerts follow the new topic; the old one gets nothing more.
  engine.queue_toast("Work finished", "Claude Code is done.");
  advance(2);
  EXPECT_EQ(published(second), std::vector<std::string>{"Work finished|Claude Code is done."});
  EXPECT_TRUE(published(first).empty());
}

}  // namespace
}  // namespace lw
