// Phone control of the built app on a simulated laptop, through the loopback relay: the
// phone's side is this test, which pairs by reading the link on the page the app wrote
// and then speaks only the relay protocol (sealed commands in, sealed replies out).
#include <gtest/gtest.h>

#include <regex>

#include "support/phone_app.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

using test::PhoneApp;
using test::percent_decoded;

TEST_F(PhoneApp, APhonePairedFromThePageDrivesTheLaptopThroughTheRelay) {
  relay.emplace();
  if (!relay->running()) GTEST_SKIP() << "no loopback relay: " << relay->error();
  // The relay is this machine's, so the link will carry it.
  ASSERT_FALSE(write_atomic(data / "remote.json", R"({"server": ")" + relay->url() + R"("})"));
  start_app();
  ASSERT_TRUE(eventually([&] { return !head_label().empty(); })) << machine->snapshot()["tray"].dump();

  // Pairing from the menu writes the page; the phone reads the link off it.
  machine->click_menu_item("phone:pair");
  std::string page;
  ASSERT_TRUE(eventually([&] {
    page = read_file(data / "phone.html").value_or("");
    return page.find("</html>") != std::string::npos;
  }));
  std::smatch found;
  ASSERT_TRUE(std::regex_search(page, found, std::regex("<code>([^<]*)</code>"))) << page;
  const std::string link = std::regex_replace(found[1].str(), std::regex("&amp;"), "&");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(link, parts, std::regex(R"(https://[^#]+#k=([A-Za-z0-9_-]{43})&s=(.+))"))) << link;
  EXPECT_EQ(percent_decoded(parts[2].str()), relay->url());
  const auto key_bytes = base64url_decode(parts[1].str());
  ASSERT_TRUE(key_bytes && key_bytes->size() == 32);
  key = *key_bytes;
  command_topic = remote::topic_for(remote::kCommandLabel, key).value_or("");
  reply_topic = remote::topic_for(remote::kReplyLabel, key).value_or("");
  ASSERT_FALSE(command_topic.empty());
  // The key is in the page only: remote.json holds it protected.
  EXPECT_EQ(read_file(data / "remote.json").value_or("").find(parts[1].str()), std::string::npos);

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
}

}  // namespace
}  // namespace lw
