// Damaged input from the relay, the phone and the disk, thousands of times over: the
// session never crashes or throws, a damaged sealed text never opens to anything but its
// own plaintext, and no text the user or the phone sees carries key material.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <fmt/format.h>

#include "common/encoding.h"
#include "common/json_file.h"
#include "remote/relay_files.h"
#include "remote/relay_rig.h"
#include "remote/relay_sealing.h"
#include "support/mutate.h"

namespace lw::remote {
namespace {

using test::RelayRig;

constexpr int kRounds = 3000;

std::string hex_of(std::string_view bytes) {
  std::string hex;
  for (const char c : bytes) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return hex;
}

// Every text a person or a phone could see: status lines and the replies' error texts.
void expect_no_key_material(const RelayRig& rig, const std::vector<std::string>& more_texts) {
  std::vector<std::string> texts = rig.statuses;
  texts.insert(texts.end(), more_texts.begin(), more_texts.end());
  for (const std::string& reply : rig.replies()) {
    const auto value = parse_json_sorted(reply);
    if (value && value->is_object() && value->contains("error") && (*value)["error"].is_string()) {
      texts.push_back((*value)["error"].get<std::string>());
    }
  }
  for (const auto& phone : rig.phones) {
    const std::string secrets[] = {base64url_encode(phone.key), hex_of(phone.key), phone.key};
    for (const std::string& text : texts) {
      for (const std::string& secret : secrets) ASSERT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
}

TEST(RelayFuzz, DamagedSealedTextsOpenToNothingButTheirOwnPlaintext) {
  std::mt19937 rng(20261214);
  const std::string key = test::test_key('k');
  const std::string topic = topic_for(kCommandLabel, key).value();
  const std::string plaintext = R"({"args":{},"cmd":"panel","n":"x1","t":1700000000})";
  const std::string sealed = seal(plaintext, key, topic).value();
  const std::string pieces[] = {"=", "==", " ", "\n", "+", "/", "A", "_", "-", "\xC3\xA9", std::string(1, '\0'),
                                sealed.substr(0, 16)};
  int opened = 0;
  for (int i = 0; i < kRounds; ++i) {
    const std::string text = test::mutated(sealed, rng, pieces);
    const auto result = unseal(text, key, topic);
    if (result) {
      EXPECT_EQ(*result, plaintext) << text;
      ++opened;
    }
  }
  // Only changes to white space at the ends (or to the unused low bits of the last
  // character) can leave a text that still opens.
  EXPECT_LT(opened, kRounds / 10);
}

TEST(RelayFuzz, DamagedEventLinesAndCommands) {
  std::mt19937 rng(4242);
  RelayRig rig;
  const auto& phone = rig.phones[0];
  const std::string command = R"({"args":{"mode":"auto"},"cmd":"wake","dev":"Pixel","n":"c1","t":1700000000})";
  const std::string event = RelayRig::event_for(phone, command);
  const std::string event_pieces[] = {"\"", "{", "}", ",", ":", "null", "\"time\":-1,", "\"event\":\"open\",",
                                      "\\u0000", "\xFF", "\r", "1e400", "[", "]", phone.command_topic};
  const std::string command_pieces[] = {"\"", "{", "}", ",", "\"n\":", "\"t\":", "-", "1e400", "18446744073709551616",
                                        "\\ud800", "\xC0\xAF", "[", "]", "\"wake\"", "\"args\":[],", "\"dev\":{},"};
  std::vector<std::string> listen_statuses;
  for (int i = 0; i < kRounds; ++i) {
    rig.http.post_error = i % 3 == 0 ? std::optional<std::string>("HTTP 500") : std::nullopt;
    rig.now = test::kRelayNow + i;
    rig.session().handle_line(test::mutated(event, rng, event_pieces));
    // A plaintext a phone could really send (sealed right), but damaged inside.
    rig.session().handle_line(RelayRig::event_for(phone, test::mutated(command, rng, command_pieces)));
  }
  rig.http.lines = {test::mutated(event, rng, event_pieces), RelayRig::event_for(phone, command)};
  std::atomic<bool> stop{false};
  if (auto status = rig.session().listen(stop)) listen_statuses.push_back(*status);
  expect_no_key_material(rig, listen_statuses);
  EXPECT_FALSE(rig.handled.empty());
  for (const auto& handled : rig.handled) EXPECT_TRUE(handled.args.is_object());
}

TEST(RelayFuzz, DamagedCursorAndSeenFiles) {
  std::mt19937 rng(77);
  const std::string cursor_pieces[] = {" ", "\n", "-", "+", "0", "9", "x", "\xD9\xA1", "1234567890123"};
  const std::string seen_pieces[] = {"\t", "\n", "\r\n", "-", "9", "x", std::string(70, 'i'), "99999999999999999999",
                                     std::string(1, '\0'), "\xFF"};
  const std::string seen = "a\t1700000000\nb\t1699999000\nc\t1690000000\n";
  // Fewer rounds: each one makes a data directory of its own.
  for (int i = 0; i < kRounds * 2 / 3; ++i) {
    RelayRig rig;
    std::ofstream(rig.dir / kCursorFile, std::ios::binary) << test::mutated("1700000123", rng, cursor_pieces);
    std::ofstream(rig.dir / kSeenFile, std::ios::binary) << test::mutated(seen, rng, seen_pieces);
    const auto& cursor = rig.session().cursor();
    if (cursor) {
      EXPECT_TRUE(!cursor->empty() && cursor->size() <= 12 &&
                  cursor->find_first_not_of("0123456789") == std::string::npos)
          << *cursor;
    }
    rig.deliver(rig.command("a"));
    rig.deliver(rig.command("fresh"));
    // The written list reads back as it was written: well-formed, each id once.
    const auto written = read_file(rig.dir / kSeenFile).value_or("");
    EXPECT_EQ(seen_text(parse_seen(written)), written);
    const auto replies = rig.replies();
    ASSERT_EQ(replies.size(), 2u);
    const std::string handled_a = to_reply_text(Json{{"ok", true}, {"re", "a"}, {"t", rig.now}});
    const std::string refused_a =
        to_reply_text(Json{{"error", "already handled"}, {"ok", false}, {"re", "a"}, {"t", rig.now}});
    EXPECT_TRUE(replies[0] == handled_a || replies[0] == refused_a) << replies[0];
    EXPECT_EQ(replies[1], to_reply_text(Json{{"ok", true}, {"re", "fresh"}, {"t", rig.now}}));
    expect_no_key_material(rig, {});
  }
}

}  // namespace
}  // namespace lw::remote
