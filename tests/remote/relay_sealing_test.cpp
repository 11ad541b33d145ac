#include "remote/relay_sealing.h"

#include <gtest/gtest.h>

#include "common/encoding.h"
#include "os/crypto.h"
#include "remote/relay_phones.h"
#include "remote/relay_rig.h"

namespace lw::remote {
namespace {

using test::test_key;

TEST(RelayTopics, DependOnLabelAndKey) {
  const std::string key = test_key('a');
  EXPECT_NE(topic_for(kCommandLabel, key), topic_for(kReplyLabel, key));
  EXPECT_NE(topic_for(kCommandLabel, key), topic_for(kCommandLabel, test_key('b')));
}

TEST(RelayTopics, KnownVector) {
  // From Python's hashlib: SHA-256 of the label followed by 32 zero bytes.
  EXPECT_EQ(topic_for(kCommandLabel, std::string(32, '\0')), "lidwarden-bbe737afe319fed2a22d8c86");
  EXPECT_EQ(topic_for(kReplyLabel, std::string(32, '\0')), "lidwarden-b3fcfc65085654fad6725e7d");
}

TEST(RelayPhones, OnlyPhonesWithAValidKeyGetTopics) {
  std::vector<Phone> phones = {Phone{.id = "00000001", .key = test_key('a')}, Phone{.id = "00000002", .key = ""},
                               Phone{.id = "00000003", .key = test_key('c')}};
  const auto usable = usable_phones(phones);
  ASSERT_EQ(usable.size(), 2u);
  EXPECT_EQ(usable[0].id, "00000001");
  EXPECT_EQ(usable[1].id, "00000003");
  EXPECT_EQ(usable[1].key, test_key('c'));
  EXPECT_EQ(usable[1].command_topic, topic_for(kCommandLabel, test_key('c')));
  EXPECT_EQ(usable[1].reply_topic, topic_for(kReplyLabel, test_key('c')));
}

class Sealing : public ::testing::Test {
 protected:
  std::string key = test_key('k');
  std::string topic = topic_for(kCommandLabel, key).value();
  // A sealed text made by hand from a chosen nonce, as the phone page makes them.
  std::string sealed_by_hand(std::string_view plaintext, std::string_view nonce = "0123456789ab") {
    return base64url_encode(std::string(nonce) + os::aes256gcm_encrypt(key, nonce, topic, plaintext).value());
  }
};

TEST_F(Sealing, LayoutIsNonceCiphertextTagInBase64url) {
  const std::string plaintext = R"({"n":"x","t":1})";
  const auto text = seal(plaintext, key, topic).value();
  const auto bytes = base64url_decode(text).value();
  ASSERT_EQ(bytes.size(), 12 + plaintext.size() + 16);
  EXPECT_EQ(os::aes256gcm_decrypt(key, bytes.substr(0, 12), topic, bytes.substr(12)), plaintext);
  EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
  EXPECT_NE(seal(plaintext, key, topic), text) << "each seal draws a fresh nonce";
  EXPECT_EQ(unseal(sealed_by_hand(plaintext), key, topic), plaintext);
}

TEST_F(Sealing, UnsealTrimsWhiteSpace) {
  EXPECT_EQ(unseal(" \n" + sealed_by_hand("{}") + "\r\n\t", key, topic), "{}");
}

TEST_F(Sealing, EveryDamagedOrForeignTextGivesNothing) {
  const std::string good = sealed_by_hand("{\"a\":1}");
  ASSERT_EQ(unseal(good, key, topic), "{\"a\":1}");
  std::string flipped = good;
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  const std::string empty_plaintext = sealed_by_hand("");  // 28 bytes: the smallest that opens
  ASSERT_EQ(unseal(empty_plaintext, key, topic), "");
  const struct {
    const char* name;
    std::string text;
    std::string topic;
  } cases[] = {
      {"a flipped character", flipped, topic},
      {"the other topic's associated data", good, topic_for(kReplyLabel, key).value()},
      {"padding", good + "=", topic},  // 35 bytes: one "=" would pad it
      {"padding after trimming", good + "= ", topic},
      {"standard base64 characters", good.substr(0, 10) + "+/" + good.substr(12), topic},
      {"white space inside", good.substr(0, 10) + " " + good.substr(10), topic},
      {"shorter than 28 bytes", base64url_encode(base64url_decode(empty_plaintext)->substr(0, 27)), topic},
      {"empty", "", topic},
      {"an impossible length", good + "AA", topic},
      {"not UTF-8 inside", sealed_by_hand("{\"a\":\"\xC0\xAF\"}"), topic},
      {"a lone surrogate inside", sealed_by_hand("\xED\xA0\x80"), topic},
      {"over 65536 bytes", sealed_by_hand(std::string(65536 - 27, 'x')), topic},
  };
  for (const auto& c : cases) EXPECT_EQ(unseal(c.text, key, c.topic), std::nullopt) << c.name;
  EXPECT_EQ(unseal(sealed_by_hand(std::string(65536 - 28, 'x')), key, topic)->size(), 65536u - 28);
  EXPECT_EQ(unseal(good, test_key('j'), topic), std::nullopt) << "another phone's key";
}

TEST(Utf8Check, FollowsTheStrictForm) {
  EXPECT_TRUE(is_valid_utf8("plain ascii \x7F"));
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB1 \xF4\x8F\xBF\xBF"));
  for (const char* bad : {"\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xC3",
                          "\xE2\x82", "\xF5\x80\x80\x80", "\xFF"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(std::string(bad));
  }
}

}  // namespace
}  // namespace lw::remote
