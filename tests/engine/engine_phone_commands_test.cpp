// Commands from a phone as the engine runs them: what the phone gets back, what is not
// forwarded, a request nobody waits for any more, the listener restarted after a wake,
// and one command through the loopback relay from a sealed text to config.json.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>

#include "common/json_file.h"
#include "engine/commands/dispatch.h"
#include "engine/commands/reports.h"
#include "os/http.h"
#include "support/relay.h"
#include "remote/phone_fakes.h"
#include "remote/phone_thread.h"
#include "remote/phones.h"
#include "remote/relay_phones.h"
#include "remote/relay_sealing.h"
#include "remote/relay_wire.h"
#include "support/engine_rig.h"
#include "support/no_session_bus.h"
#include "tests/remote/phone_files.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using remote::PhoneReplySlot;

std::set<std::string> keys_of(const Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

class PhoneRequests : public test::EngineRig {
 protected:
  test::SessionBusAt no_keyring_;

  PhoneRequests() { engine.phone_control().links().make_http = remote::test::offline_http(); }

  // Sends a request as the phone thread does and runs one pass; the reply, or "none".
  Json ask(const std::string& name, const Json& args = Json::object(), std::int64_t deadline_in_ms = 10'000) {
    auto slot = std::make_shared<PhoneReplySlot>();
    inbox.send(PhoneRequest{name, args, sim.os().clock.monotonic_ms() + deadline_in_ms, slot, {}});
    EXPECT_FALSE(engine.run_pass(0ms));
    return slot->wait(0ms).value_or(Json("none"));
  }
  // Handles whatever the listeners queued (one message a pass; the fixed clock ticks none).
  void drain() {
    for (int i = 0; i < 5; ++i) engine.run_pass(0ms);
  }
  std::string config_mode() {
    const auto config = parse_json_sorted(read_file(dir / "config.json").value_or("{}"));
    return config ? config->value("mode", "<default>") : "<unreadable>";
  }
  void plant_phone(const std::string& server) {
    remote::test::put_bytes(dir / remote::kRemoteFile,
                            std::string(R"({"enabled":true,"server":")") + server +
                                R"(","phones":[{"id":"aaaa0001","name":"New phone","key":")" +
                                remote::test::kKeyA + R"(","added":1700000000,"lastSeen":null}]})");
  }
};

TEST_F(PhoneRequests, PowerAnswersOkAndThePanelButNotItsReport) {
  start();
  const Json reply = ask("power");
  EXPECT_EQ(keys_of(reply), (std::set<std::string>{"ok", "panel"}));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["panel"], run_command(engine, "panel", Json::object()));
}

TEST_F(PhoneRequests, SchemaSettingsKeepOnlyWhatThePhoneShows) {
  start();
  const Json full = run_command(engine, "schema", Json::object());
  const Json reply = ask("schema");
  EXPECT_EQ(keys_of(reply), (std::set<std::string>{"ok", "panel", "settings"}));
  ASSERT_EQ(reply["settings"].size(), full["settings"].size());
  EXPECT_EQ(to_reply_text(reply["settings"][0]),
            R"({"allowed":["auto","always","off"],"category":"When to stay awake","key":"mode","type":"enum","value":"auto"})");
  for (std::size_t i = 0; i < full["settings"].size(); ++i) {
    SCOPED_TRACE(full["settings"][i].value("key", "?"));
    Json expected = full["settings"][i];
    for (const char* dropped : {"description", "note"}) expected.erase(dropped);
    EXPECT_EQ(reply["settings"][i], expected);
  }
}

TEST_F(PhoneRequests, ANameOffTheListIsRefusedByTheEngineToo) {
  start();
  const Json reply = ask("quit");
  EXPECT_EQ(reply["error"], "not allowed");
  EXPECT_EQ(reply["ok"], false);
  EXPECT_TRUE(reply["panel"].is_object());
  EXPECT_EQ(ask("hold", Json{{"reason", "x"}})["error"], "not allowed");
  EXPECT_TRUE(st().holds.empty());
}

TEST_F(PhoneRequests, ModeOffChangesTheSettingsAndThePanelShowsIt) {
  start();
  const Json reply = ask("mode", Json{{"mode", "off"}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["panel"]["mode"], "off");
  EXPECT_EQ(config_mode(), "off");
  const Json refused = ask("mode", Json{{"mode", "sometimes"}});
  EXPECT_EQ(to_reply_text(Json{{"error", refused["error"]}, {"ok", refused["ok"]}}),
            R"({"error":"mode must be off, auto (when busy) or always","ok":false})");
}

TEST_F(PhoneRequests, TheEngineDropsARequestThePhoneWasToldIsBusy) {
  start();
  remote::PhoneLinks links = engine.phone_control().links();
  links.reply_wait = 0ms;
  std::atomic<bool> stop{false};
  const auto phone = remote::usable_phones({remote::Phone{.id = "aaaa0001", .key = remote::test::bytes_from(0)}});
  remote::PhoneListener listener(links, "http://relay.test", phone, stop);
  // The engine is busy elsewhere: nothing runs its loop while the phone waits.
  EXPECT_EQ(to_reply_text(listener.handle(phone.at(0), "mode", Json{{"mode", "off"}}, std::nullopt)),
            R"({"error":"Lidwarden is busy","ok":false})");
  const std::string before = read_file(dir / "config.json").value_or("<missing>");
  sim.advance_seconds(11);
  drain();
  EXPECT_EQ(st().config.mode, Mode::kAuto);
  EXPECT_EQ(read_file(dir / "config.json").value_or("<missing>"), before);

  // Within its deadline the same request runs.
  EXPECT_EQ(ask("mode", Json{{"mode", "off"}}, 1)["ok"], true);
  EXPECT_EQ(st().config.mode, Mode::kOff);
}

TEST_F(PhoneRequests, AWakeRestartsTheConnectionAtOnce) {
  remote::test::Hanging relay;
  engine.phone_control().links().make_http = relay.maker();
  plant_phone("http://relay.test");
  start();
  ASSERT_TRUE(engine.phone_control().running());
  ASSERT_TRUE(remote::test::eventually([&] { return relay.opened == 1; }));
  advance(2);
  EXPECT_EQ(engine.phone_control().restarts(), 1u);

  advance(60);  // the laptop slept
  EXPECT_EQ(st().wake_count, 1u);
  EXPECT_EQ(engine.phone_control().restarts(), 2u);
  EXPECT_TRUE(remote::test::eventually([&] { return relay.opened == 2 && relay.ended == 1; }));

  // Switched off, a wake starts nothing.
  send(action::PhoneControlOff{});
  drain();
  ASSERT_TRUE(remote::test::eventually([&] { return relay.ended == 2; }));
  advance(60);
  EXPECT_EQ(st().wake_count, 2u);
  EXPECT_FALSE(engine.phone_control().running());
  EXPECT_EQ(relay.opened, 2);
  EXPECT_EQ(engine.phone_control().restarts(), 2u);
}

TEST_F(PhoneRequests, ACommandThroughTheLoopbackRelayGetsASealedReplyAndChangesTheMode) {
  lw::test::TestRelay relay;
  if (!relay.running()) GTEST_SKIP() << "no loopback relay: " << relay.error();
  engine.phone_control().links().make_http = [] { return os::make_http(); };
  plant_phone(relay.url());
  // Listening from the relay's first second on, the command published before the
  // listener connects is delivered all the same.
  remote::test::put_bytes(dir / "remote-cursor", "1");
  const remote::UsablePhone phone =
      remote::usable_phones({remote::Phone{.id = "aaaa0001", .key = remote::test::bytes_from(0)}}).at(0);
  const auto http = os::make_http();
  const Json command = {{"n", "m1"}, {"t", kStart}, {"cmd", "mode"}, {"args", {{"mode", "off"}}}, {"dev", "Pixel"}};
  ASSERT_EQ(http->post(relay.url() + "/" + phone.command_topic,
                       remote::seal(to_reply_text(command), phone.key, phone.command_topic).value(), "Cache", "yes"),
            std::nullopt);

  start();
  std::optional<Json> reply;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!reply && std::chrono::steady_clock::now() < until) {
    engine.run_pass(50ms);
    for (const Json& event : test::stored_messages(*http, relay.url(), phone.reply_topic)) {
      const auto text = remote::unseal(event.value("message", ""), phone.key, phone.reply_topic);
      reply = text ? parse_json_sorted(*text) : Json("does not open");
    }
  }
  ASSERT_TRUE(reply.has_value()) << "no reply";
  EXPECT_EQ(keys_of(*reply), (std::set<std::string>{"ok", "panel", "re", "t"}));
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_EQ((*reply)["re"], "m1");
  EXPECT_EQ((*reply)["t"], kStart);
  EXPECT_EQ((*reply)["panel"]["mode"], "off");
  EXPECT_EQ(config_mode(), "off");
}

}  // namespace
}  // namespace lw
