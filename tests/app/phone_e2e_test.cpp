// Phone control of the built app on a simulated laptop, through the loopback relay: the
// phone's side is this test, which pairs by reading the link on the page the app wrote
// and then speaks only the relay protocol (sealed commands in, sealed replies out).
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/text.h"
#include "support/phone_app.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

using test::PhoneApp;

TEST_F(PhoneApp, APhonePairedFromThePageDrivesTheLaptopThroughTheRelay) {
  relay.emplace();
  if (!relay->running()) GTEST_SKIP() << "no loopback relay: " << relay->error();
  // The relay is this machine's, so the link will carry it.
  ASSERT_FALSE(write_atomic(data / "remote.json", R"({"server": ")" + relay->url() + R"("})"));
  start_app();
  ASSERT_TRUE(eventually([&] { return !head_label().empty(); })) << machine->snapshot()["tray"].dump();

  // Pairing from the menu writes the page; the phone reads the link off it.
  const auto phone = pair_and_use();
  ASSERT_TRUE(phone) << read_file(data / "phone.html").value_or("(no phone.html)");
  EXPECT_TRUE(phone->link.starts_with("https://")) << phone->link;
  EXPECT_EQ(phone->relay, relay->url());
  ASSERT_FALSE(command_topic.empty());
  // The key is in the page only: remote.json holds it protected.
  EXPECT_EQ(read_file(data / "remote.json").value_or("").find(phone->key_text), std::string::npos);

  // The app listens once its thread has connected: the first panel may need asking again.
  std::optional<Json> panel;
  ASSERT_TRUE(eventually([&] {
    panel = command("panel", Json::object(), 3s);
    return panel.has_value();
  }, 45s)) << "no reply on " << reply_topic;
  EXPECT_EQ((*panel)["ok"], true);
  EXPECT_EQ((*panel)["panel"]["mode"], "auto");
  EXPECT_TRUE(panel->contains("t"));

  // Mode off from the phone: the setting lands in config.json, the headline follows, and
  // the reply's panel shows it; then back.
  const auto off = command("mode", Json{{"mode", "off"}});
  ASSERT_TRUE(off) << "no reply to mode";
  EXPECT_EQ((*off)["ok"], true) << off->dump();
  EXPECT_EQ((*off)["panel"]["mode"], "off");
  EXPECT_TRUE(eventually([&] { return file("config.json").value("mode", "") == "off"; }));
  EXPECT_TRUE(eventually([&] { return head_label() == (*off)["panel"]["headline"].get<std::string>(); }))
      << head_label() << " / " << off->dump();
  const auto back = command("mode", Json{{"mode", "auto"}});
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["panel"]["mode"], "auto");
  EXPECT_TRUE(eventually([&] { return file("config.json").value("mode", "") == "auto"; }));

  // Wake for a while: a hold named for the phone.
  const auto wake = command("wake", Json{{"minutes", 30}});
  ASSERT_TRUE(wake);
  EXPECT_EQ((*wake)["ok"], true) << wake->dump();
  EXPECT_EQ((*wake)["panel"]["holds"], Json::array({"Woken from your phone"})) << wake->dump();

  // A command the phone may not send never reaches the engine.
  const auto quit = command("quit", Json::object());
  ASSERT_TRUE(quit);
  EXPECT_EQ((*quit)["error"], "quit isn't allowed from the phone");
  EXPECT_FALSE(app->wait(1s).has_value()) << "the app quit";

  // The phone's label became its name, and its use was noted.
  EXPECT_TRUE(eventually([&] {
    const OrderedJson phones = file("remote.json")["phones"];
    return phones.is_array() && phones.size() == 1 && phones[0].value("name", "") == "Test phone" &&
           phones[0]["lastSeen"].is_number_integer();
  })) << file("remote.json").dump();

  machine->click_menu_item("quit");
  EXPECT_EQ(app->wait(30s), 0);
  app.reset();

  // The key is nowhere left in the data directory, in no form: the page that showed it
  // went once the phone had spoken. The log names the phone and its commands.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    const std::string content = read_file(entry.path()).value_or("");
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(content.find(phone->key), std::string::npos);
    EXPECT_EQ(content.find(phone->key_text), std::string::npos);
    std::string standard = phone->key_text;  // the same key in plain base64
    std::replace(standard.begin(), standard.end(), '-', '+');
    std::replace(standard.begin(), standard.end(), '_', '/');
    EXPECT_EQ(content.find(standard), std::string::npos);
    std::string hex;
    for (const unsigned char c : phone->key) hex += fmt::format("{:02x}", c);
    EXPECT_EQ(to_lower(content).find(hex), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(data / "phone.html"));
  const std::string log = read_file(data / "lidwarden.log").value_or("");
  EXPECT_NE(log.find("  Phone \"Test phone\": mode\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  Phone \"Test phone\": wake\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace lw
