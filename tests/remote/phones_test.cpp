// remote.json as people and older versions leave it, and as this program writes it: the
// exact bytes, keys kept out of readable form, and the tolerant reading.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "common/encoding.h"
#include "remote/phones.h"
#include "support/no_session_bus.h"
#include "support/temp_dir.h"
#include "tests/remote/phone_files.h"

namespace lw::remote {
namespace {

using test::kKeyA;
using test::kKeyB;

constexpr std::int64_t kNow = 1'700'000'000;

class Phones : public ::testing::Test {
 protected:
  RemoteRead parse(const std::string& text) { return parse_remote(text, dir.path(), kNow); }
  std::string file() { return test::read_bytes(dir / kRemoteFile).value_or("<missing>"); }
  lw::test::SessionBusAt no_keyring_;
  lw::test::TempDir dir;
};

TEST(ValidKey, OnlyUnpaddedBase64urlOfExactly32Bytes) {
  const std::string a(kKeyA);
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {a, true},
      {kKeyB, true},
      {" \t" + a + "\r\n", true},  // white space around is trimmed
      {a + "=", false},            // padding
      {a.substr(1), false},        // 31 bytes and change
      {a + "AAAA", false},         // 35 bytes
      {"yMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5uc", false},  // standard alphabet
      {a.substr(0, 20) + " " + a.substr(20), false},             // space inside
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(valid_key(c.text).has_value(), c.valid);
  }
  EXPECT_EQ(valid_key(kKeyA), test::bytes_from(0));
  EXPECT_EQ(valid_key(kKeyB), test::bytes_from(200));
}

TEST_F(Phones, DefaultsAreWrittenInTheFileOrder) {
  EXPECT_EQ(read_remote(dir.path(), kNow), RemoteSettings{});
  ASSERT_FALSE(save_remote(dir.path(), RemoteSettings{}));
  EXPECT_EQ(file(),
            "{\n  \"enabled\": false,\n  \"phones\": [],\n  \"server\": \"https://ntfy.sh\",\n"
            "  \"panelUrl\": \"\",\n  \"key\": \"\"\n}");
}

TEST_F(Phones, SavedFileHasItsMembersInOrderAndTheKeysOnlyProtected) {
  RemoteSettings s;
  s.enabled = true;
  s.panel_url = std::string(kDefaultPanelUrl);
  s.phones = {Phone{"0a1b2c3d", "Pixel", test::bytes_from(0), "", kNow, std::nullopt},
              Phone{"deadbeef", "Ana’s iPhone", test::bytes_from(200), "", kNow + 100, kNow + 200}};
  ASSERT_FALSE(save_remote(dir.path(), s));
  const std::string text = file();
  EXPECT_EQ(test::masked(text),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"phones\": [\n"
            "    {\n"
            "      \"id\": \"0a1b2c3d\",\n"
            "      \"name\": \"Pixel\",\n"
            "      \"key\": \"<protected>\",\n"
            "      \"added\": 1700000000,\n"
            "      \"lastSeen\": null\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"deadbeef\",\n"
            "      \"name\": \"Ana’s iPhone\",\n"
            "      \"key\": \"<protected>\",\n"
            "      \"added\": 1700000100,\n"
            "      \"lastSeen\": 1700000200\n"
            "    }\n"
            "  ],\n"
            "  \"server\": \"https://ntfy.sh\",\n"
            "  \"panelUrl\": \"https://lidwarden.github.io/remote/\",\n"
            "  \"key\": \"\"\n"
            "}");
  EXPECT_EQ(text.find(kKeyA), std::string::npos);
  EXPECT_EQ(text.find(kKeyB), std::string::npos);

  // Read back, the keys are the same bytes; saved again unchanged, the file is too (the
  // protected form is kept rather than made afresh).
  const RemoteRead read = read_remote_file(dir.path(), kNow);
  EXPECT_FALSE(read.key_in_clear);
  ASSERT_EQ(read.settings.phones.size(), 2u);
  EXPECT_EQ(read.settings.phones[0].key, test::bytes_from(0));
  EXPECT_EQ(read.settings.phones[1].key, test::bytes_from(200));
  EXPECT_EQ(read.settings.phones[1].last_seen, kNow + 200);
  EXPECT_TRUE(should_listen(read.settings));
  ASSERT_FALSE(save_remote(dir.path(), read.settings));
  EXPECT_EQ(file(), text);
}

TEST_F(Phones, AnyBrokenMemberMakesTheWholeFileTheDefaults) {
  const std::string phone = std::string(R"({"id":"0a1b2c3d","name":"P","key":")") + kKeyA + R"(","added":1})";
  const std::string good = R"({"enabled":true,"phones":[)" + phone + R"(],"server":"https://r.example"})";
  ASSERT_EQ(parse(good).settings.phones.size(), 1u);  // the cases below break only one thing

  const std::string broken[] = {
      "",
      "not json",
      "[]",
      good.substr(0, good.size() - 1),
      R"({"enabled":"yes"})",
      R"({"enabled":1})",
      R"({"phones":{}})",
      R"({"phones":[1]})",
      R"({"server":null})",
      R"({"server":5})",
      R"({"panelUrl":false})",
      R"({"key":7})",
      R"({"enabled":true,"phones":[{"id":"0a1b2c3d","name":"P","added":1}]})",  // no key
      R"({"phones":[{"name":"P","key":"","added":1}]})",                         // no id
      R"({"phones":[{"id":"0a1b2c3d","key":"","added":1}]})",                    // no name
      R"({"phones":[{"id":"0a1b2c3d","name":"P","key":""}]})",                   // no added
      R"({"phones":[{"id":"0a1b2c3d","name":"P","key":"","added":1.5}]})",
      R"({"phones":[{"id":"0a1b2c3d","name":"P","key":"","added":"1"}]})",
      R"({"phones":[{"id":"0a1b2c3d","name":"P","key":"","added":1e400}]})",
      R"({"phones":[{"id":"0a1b2c3d","name":"P","key":"","added":99999999999999999999}]})",
      R"({"phones":[{"id":"0a1b2c3d","name":"P","key":"","added":1,"lastSeen":"today"}]})",
      R"({"phones":[{"id":12345678,"name":"P","key":"","added":1}]})",
      R"({"phones":[{"id":"0a1b2c3d","name":"P","key":null,"added":1}]})",
  };
  for (const auto& text : broken) {
    SCOPED_TRACE(text);
    const RemoteRead read = parse(text);
    EXPECT_EQ(read.settings, RemoteSettings{});
    EXPECT_FALSE(read.key_in_clear);
  }
}

TEST_F(Phones, MissingMembersTakeTheirDefaultsAndUnknownOnesAreIgnored) {
  const RemoteRead read = parse(std::string(R"({"extra":{"x":[1]},"phones":[{"id":"0a1b2c3d","name":"P","key":")") +
                                kKeyA + R"(","added":-5,"lastSeen":null,"color":"red"}],"panelUrl":"https://me.example/"})");
  RemoteSettings expected;
  expected.panel_url = "https://me.example/";
  expected.phones = {Phone{"0a1b2c3d", "P", test::bytes_from(0), kKeyA, -5, std::nullopt}};
  EXPECT_EQ(read.settings, expected);
  EXPECT_FALSE(should_listen(read.settings));  // off until switched on
}

TEST_F(Phones, AnOlderFilesRootKeyBecomesAPhoneAndLeavesTheDisk) {
  test::put_bytes(dir / kRemoteFile, std::string(R"({"enabled":true,"phones":[],"key":"  )") + kKeyA + R"(\n"})");
  const RemoteRead read = read_remote_file(dir.path(), kNow);
  EXPECT_TRUE(read.key_in_clear);
  ASSERT_EQ(read.settings.phones.size(), 1u);
  const Phone& phone = read.settings.phones[0];
  EXPECT_TRUE(std::regex_match(phone.id, std::regex("[0-9a-f]{8}"))) << phone.id;
  EXPECT_EQ(phone.name, "Phone");
  EXPECT_EQ(phone.key, test::bytes_from(0));
  EXPECT_EQ(phone.added, kNow);
  EXPECT_EQ(phone.last_seen, std::nullopt);

  ASSERT_FALSE(save_remote(dir.path(), read.settings));
  const std::string text = file();
  EXPECT_EQ(test::masked(text),
            "{\n  \"enabled\": true,\n  \"phones\": [\n    {\n      \"id\": \"" + phone.id +
                "\",\n      \"name\": \"Phone\",\n      \"key\": \"<protected>\",\n      \"added\": 1700000000,\n"
                "      \"lastSeen\": null\n    }\n  ],\n  \"server\": \"https://ntfy.sh\",\n  \"panelUrl\": \"\",\n"
                "  \"key\": \"\"\n}");
  EXPECT_EQ(test::files_holding(dir.path(), kKeyA), std::vector<std::string>{});
  // The taken-over phone is the one read next time: no second takeover.
  const RemoteRead again = read_remote_file(dir.path(), kNow + 5);
  EXPECT_FALSE(again.key_in_clear);
  EXPECT_EQ(again.settings.phones.size(), 1u);
  EXPECT_EQ(again.settings.phones[0].id, phone.id);
}

TEST_F(Phones, TheRootKeyIsOnlyTakenOverWithoutPhonesAndOnlyWhenValid) {
  const std::string phone = std::string(R"({"id":"0a1b2c3d","name":"P","key":")") + kKeyA + R"(","added":1})";
  const RemoteRead beside = parse(R"({"phones":[)" + phone + R"(],"key":")" + kKeyB + R"("})");
  ASSERT_EQ(beside.settings.phones.size(), 1u);
  EXPECT_EQ(beside.settings.phones[0].id, "0a1b2c3d");
  EXPECT_TRUE(beside.key_in_clear);

  const RemoteRead invalid = parse(R"({"phones":[],"key":"not-a-key"})");
  EXPECT_EQ(invalid.settings.phones.size(), 0u);
  EXPECT_TRUE(invalid.key_in_clear);  // the next save writes it empty all the same
}

TEST_F(Phones, APlainPhoneKeyIsAcceptedAndProtectedAtTheNextSave) {
  test::put_bytes(dir / kRemoteFile, std::string(R"({"enabled":true,"phones":[{"id":"0a1b2c3d","name":"P","key":")") +
                                         kKeyB + R"(","added":1}]})");
  const RemoteRead read = read_remote_file(dir.path(), kNow);
  EXPECT_TRUE(read.key_in_clear);
  ASSERT_EQ(read.settings.phones.size(), 1u);
  EXPECT_EQ(read.settings.phones[0].key, test::bytes_from(200));
  ASSERT_FALSE(save_remote(dir.path(), read.settings));
  EXPECT_EQ(file().find(kKeyB), std::string::npos);
  EXPECT_NE(file().find("\"key\": \"protected:"), std::string::npos);
  EXPECT_EQ(read_remote(dir.path(), kNow).phones.at(0).key, test::bytes_from(200));
}

TEST_F(Phones, AKeyThatCannotBeRecoveredIsIgnoredButKeptAsItWas) {
  const std::string stored[] = {"protected:AAAAAAAAAAAAAAAAAAAAAAAA", "protected:!!", "not-a-key", ""};
  for (const auto& key_text : stored) {
    SCOPED_TRACE(key_text);
    test::put_bytes(dir / kRemoteFile, R"({"enabled":true,"phones":[{"id":"0a1b2c3d","name":"P","key":")" + key_text +
                                           R"(","added":1}]})");
    const RemoteSettings s = read_remote(dir.path(), kNow);
    ASSERT_EQ(s.phones.size(), 1u);
    EXPECT_EQ(s.phones[0].key, "");
    EXPECT_FALSE(should_listen(s));
    ASSERT_FALSE(save_remote(dir.path(), s));
    EXPECT_NE(file().find("\"key\": \"" + key_text + "\",\n      \"added\""), std::string::npos) << file();
  }
}

// Seeds: this program's own file, an older layout and a plain phone key, each mutated by
// cuts, truncations, byte flips, copied members, huge numbers and invalid UTF-8.
std::string mutate(std::string text, std::mt19937& rng) {
  const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "1e999", "-99999999999999999999999",
                                "null", "\xff", "\xc3", std::string(1, '\0'), "\"key\":\"\",", "\"added\":1,",
                                "\"phones\":[],", "\xed\xa0\x80"};
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < edits; ++i) {
    const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    switch (rng() % 5) {
      case 0: text.insert(at, pieces[rng() % std::size(pieces)]); break;
      case 1: if (at < text.size()) text.erase(at, 1 + rng() % 8); break;
      case 2: text.resize(at); break;
      case 3: if (at < text.size()) text[at] = static_cast<char>(rng()); break;
      default: {  // a member given twice: a stretch of the text copied next to itself
        const std::size_t length = std::min<std::size_t>(text.size() - std::min(at, text.size()), 1 + rng() % 60);
        text.insert(at, text.substr(at, length));
      }
    }
  }
  return text;
}

TEST_F(Phones, DamagedFilesNeverThrowAndNeverPutAKeyInTheClear) {
  RemoteSettings s;
  s.enabled = true;
  s.phones = {Phone{"0a1b2c3d", "Pixel", test::bytes_from(0), "", kNow, kNow + 9},
              Phone{"deadbeef", "Tab", test::bytes_from(200), "", kNow, std::nullopt}};
  const std::string own = *remote_text(s, dir.path());
  const std::string seeds[] = {
      own,
      std::string(R"({"enabled":true,"phones":[],"server":"https://r.example","key":")") + kKeyA + R"("})",
      std::string(R"({"phones":[{"id":"0a1b2c3d","name":"P","key":")") + kKeyB +
          R"(","added":1700000000,"lastSeen":1700000001}],"panelUrl":"https://me.example/"})",
  };
  std::mt19937 rng(8012026);
  int with_keys = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = mutate(seeds[i % std::size(seeds)], rng);
    RemoteRead read;
    ASSERT_NO_THROW(read = parse(text)) << text;
    for (const Phone& p : read.settings.phones) {
      ASSERT_TRUE(p.key.empty() || p.key.size() == kKeySize);
      if (!p.key.empty()) ++with_keys;
    }
    // What was read is written back whole, no key in readable form, and reads the same.
    // (A damaged key text is kept exactly as it was: it is no key.)
    const auto saved = remote_text(read.settings, dir.path());
    ASSERT_TRUE(saved);
    for (const Phone& p : read.settings.phones) {
      if (!p.key.empty()) {
        EXPECT_EQ(saved->find(base64url_encode(p.key)), std::string::npos) << text;
      }
    }
    const RemoteRead back = parse(*saved);
    EXPECT_FALSE(back.key_in_clear) << text;
    ASSERT_EQ(back.settings.phones.size(), read.settings.phones.size()) << text;
    for (std::size_t p = 0; p < back.settings.phones.size(); ++p) {
      const Phone& x = read.settings.phones[p];
      const Phone& y = back.settings.phones[p];
      EXPECT_EQ(std::tie(x.id, x.name, x.key, x.added, x.last_seen), std::tie(y.id, y.name, y.key, y.added, y.last_seen));
    }
    EXPECT_EQ(back.settings.enabled, read.settings.enabled);
    EXPECT_EQ(back.settings.server, read.settings.server);
    EXPECT_EQ(back.settings.panel_url, read.settings.panel_url);
  }
  EXPECT_GT(with_keys, 150);  // the mutations left enough files readable to matter
}

}  // namespace
}  // namespace lw::remote
