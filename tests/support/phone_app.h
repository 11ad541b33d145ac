// The built app on a simulated laptop with phone control through the loopback relay, as
// a phone sees it: pairing by reading the link on the page the app wrote, then only the
// relay protocol (sealed commands in, sealed replies out).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/encoding.h"
#include "common/json_file.h"
#include "os/http.h"
#include "os/sim/sim_machine.h"
#include "remote/relay_sealing.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/relay.h"
#include "support/temp_dir.h"

namespace lw::test {

using namespace std::chrono_literals;

// A paired phone's key and the topics it gives.
struct PairedPhone {
  std::string link;      // as the page shows it, "&amp;" read as "&"
  std::string panel;     // the part before "#"
  std::string key_text;  // base64url, as in the link
  std::string relay;     // the "s" parameter, decoded
  std::string key;
  std::string command_topic;
  std::string reply_topic;
};

// "%3A" and the like back to their bytes.
inline std::string percent_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

class PhoneApp : public ::testing::Test {
 protected:
  PhoneApp() {
    EXPECT_FALSE(write_atomic(machine_file, to_file_text(os::default_machine())));
    machine = std::make_unique<os::SimMachine>(machine_file);
    std::filesystem::create_directories(data);
  }
  ~PhoneApp() override {
    if (app) app->kill();
  }
  void start_app() {
    os::Launch l;
    l.program = test::built_program("lidwarden-app");
    // No session bus: the phone keys go to a key file in the data folder, never to the
    // keyring of whoever runs the tests.
    l.env = {{"APPDATA", dir.path().string()},
             {"LIDWARDEN_MACHINE", machine_file.string()},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lidwarden-test-session-bus"}};
    l.capture_output = true;
    app = os::start_child(l);
    ASSERT_TRUE(app);
  }
  template <typename F>
  static bool eventually(F ready, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return ready();
  }
  OrderedJson file(const char* name) {
    return parse_json(read_file(data / name).value_or("")).value_or(OrderedJson());
  }
  std::string head_label() {
    const OrderedJson menu = machine->snapshot()["tray"]["menu"];
    for (const auto& item : menu) {
      if (item.value("id", "") == "head") return item.value("label", "");
    }
    return "";
  }

  // The phone's side: seal a command for the command topic, publish it, and wait for the
  // reply that names it on the reply topic. `sent_at` stamps it with another clock's time
  // (the app refuses commands older than five minutes by its own clock).
  std::optional<Json> command(const std::string& cmd, const Json& args, std::chrono::seconds limit = 20s,
                              std::optional<std::int64_t> sent_at = std::nullopt) {
    const std::string id = "e2e-" + std::to_string(++sent);
    const Json plain{{"n", id}, {"t", sent_at.value_or(static_cast<std::int64_t>(std::time(nullptr)))}, {"cmd", cmd},
                     {"args", args}, {"dev", "Test phone"}};
    const auto sealed = remote::seal(plain.dump(), key, command_topic);
    if (!sealed) return std::nullopt;
    auto http = os::make_http();
    if (http->post(relay->url() + "/" + command_topic, *sealed, "", "")) return std::nullopt;
    std::optional<Json> reply;
    eventually(
        [&] {
          reply = reply_named(id);
          return reply.has_value();
        },
        limit);
    return reply;
  }
  std::optional<Json> reply_named(const std::string& id) {
    for (const Json& event : test::stored_messages(*os::make_http(), relay->url(), reply_topic)) {
      const auto opened = remote::unseal(event.value("message", ""), key, reply_topic);
      if (!opened) continue;
      if (auto reply = parse_json_sorted(*opened); reply && reply->value("re", "") == id) return reply;
    }
    return std::nullopt;
  }

  // Pairs one more phone from the menu and reads its link off the page the app writes,
  // waiting for a link whose key differs from every one in `known`.
  std::optional<PairedPhone> pair_phone(const std::vector<PairedPhone>& known = {}) {
    machine->click_menu_item("phone:pair");
    std::optional<PairedPhone> paired;
    eventually([&] {
      const std::string page = read_file(data / "phone.html").value_or("");
      std::smatch found;
      if (page.find("</html>") == std::string::npos ||
          !std::regex_search(page, found, std::regex("<code>([^<]*)</code>"))) {
        return false;
      }
      PairedPhone phone;
      phone.link = std::regex_replace(found[1].str(), std::regex("&amp;"), "&");
      std::smatch parts;
      if (!std::regex_match(phone.link, parts, std::regex(R"(([^#]+)#k=([A-Za-z0-9_-]{43})&s=(.+))"))) return false;
      const auto key_bytes = base64url_decode(parts[2].str());
      if (!key_bytes || key_bytes->size() != 32) return false;
      if (std::any_of(known.begin(), known.end(), [&](const PairedPhone& p) { return p.key == *key_bytes; })) {
        return false;
      }
      phone.panel = parts[1].str();
      phone.key_text = parts[2].str();
      phone.relay = percent_decoded(parts[3].str());
      phone.key = *key_bytes;
      phone.command_topic = remote::topic_for(remote::kCommandLabel, phone.key).value_or("");
      phone.reply_topic = remote::topic_for(remote::kReplyLabel, phone.key).value_or("");
      paired = std::move(phone);
      return true;
    });
    return paired;
  }
  // Pairs a phone and makes it the one command() speaks for.
  std::optional<PairedPhone> pair_and_use() {
    auto phone = pair_phone();
    if (phone) {
      key = phone->key;
      command_topic = phone->command_topic;
      reply_topic = phone->reply_topic;
    }
    return phone;
  }

  test::TempDir dir;
  std::filesystem::path data = dir.path() / "Lidwarden";
  std::filesystem::path machine_file = dir.path() / "laptop.json";
  std::unique_ptr<os::SimMachine> machine;
  std::unique_ptr<os::Child> app;
  std::optional<test::TestRelay> relay;
  std::string key;
  std::string command_topic;
  std::string reply_topic;
  int sent = 0;
};

}  // namespace lw::test
