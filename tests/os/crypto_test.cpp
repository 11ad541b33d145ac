// The system's cryptography: OpenSSL natively, BCrypt in the Windows build (run under
// wine). Both must give the published answers and open each other's sealed texts.
#include "os/crypto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "common/json_file.h"
#include "common/gcc12_string_warnings.h"

namespace lw::os {
namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

std::string digest_hex(std::string_view data) {
  const auto digest = sha256(data).value();
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

TEST(Sha256, GivesTheFips180Examples) {
  EXPECT_EQ(digest_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

struct GcmCase {
  const char* name;
  const char* key;
  const char* nonce;
  const char* associated;
  const char* plaintext;
  const char* ciphertext;
  const char* tag;
};

// Test cases 13 to 16 of McGrew and Viega's paper defining GCM (the ones with a 256-bit
// key and a 96-bit nonce), and one NIST CAVP gcmEncryptExtIV256 entry with associated data.
const GcmCase kGcmCases[] = {
    {"case 13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case 14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case 15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"case 16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"CAVP 256/96 with AAD", "83688deb4af8007f9b713b47cfa6c73e35ea7a3aa4ecdb414dded03bf7a0fd3a",
     "0b459724904e010a46901cf3", "794a14ccd178c8ebfd1379dc704c5e208f9d8424", "33d893a2114ce06fc15d55e454cf90c3",
     "cc66bee423e3fcd4c0865715e9586696", "0fb291bd3dba94a1dfd8b286cfb97ac5"},
};

TEST(AesGcm, MatchesPublishedVectorsBothWays) {
  for (const GcmCase& c : kGcmCases) {
    SCOPED_TRACE(c.name);
    const std::string key = from_hex(c.key);
    const std::string nonce = from_hex(c.nonce);
    const std::string associated = from_hex(c.associated);
    const std::string plaintext = from_hex(c.plaintext);
    const std::string sealed = from_hex(std::string(c.ciphertext) + c.tag);
    const auto encrypted = aes256gcm_encrypt(key, nonce, associated, plaintext);
    ASSERT_TRUE(encrypted.has_value());
    EXPECT_EQ(to_hex(*encrypted), std::string(c.ciphertext) + c.tag);
    const auto decrypted = aes256gcm_decrypt(key, nonce, associated, sealed);
    ASSERT_TRUE(decrypted.has_value());
    EXPECT_EQ(to_hex(*decrypted), c.plaintext);
  }
}

LW_GCC12_STRING_WARNINGS_OFF
TEST(AesGcm, AnyChangedBitOrWrongSizeGivesNothing) {
  const GcmCase& c = kGcmCases[3];  // case 16: ciphertext, tag and associated data all present
  const std::string key = from_hex(c.key);
  const std::string nonce = from_hex(c.nonce);
  const std::string associated = from_hex(c.associated);
  const std::string sealed = from_hex(std::string(c.ciphertext) + c.tag);
  ASSERT_TRUE(aes256gcm_decrypt(key, nonce, associated, sealed).has_value());

  const auto flipped = [](std::string bytes, std::size_t at, int bit) {
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
    return bytes;
  };
  EXPECT_FALSE(aes256gcm_decrypt(key, nonce, associated, flipped(sealed, 0, 0)));                  // ciphertext
  EXPECT_FALSE(aes256gcm_decrypt(key, nonce, associated, flipped(sealed, 59, 7)));                 // last text byte
  EXPECT_FALSE(aes256gcm_decrypt(key, nonce, associated, flipped(sealed, sealed.size() - 1, 0)));  // tag
  EXPECT_FALSE(aes256gcm_decrypt(key, nonce, flipped(associated, 5, 3), sealed));
  EXPECT_FALSE(aes256gcm_decrypt(key, nonce, associated.substr(1), sealed));
  EXPECT_FALSE(aes256gcm_decrypt(key, nonce, "", sealed));
  EXPECT_FALSE(aes256gcm_decrypt(key, flipped(nonce, 11, 1), associated, sealed));
  EXPECT_FALSE(aes256gcm_decrypt(flipped(key, 31, 0), nonce, associated, sealed));
  EXPECT_FALSE(aes256gcm_decrypt(key, nonce, associated, sealed.substr(0, sealed.size() - 1)));  // cut short
  EXPECT_FALSE(aes256gcm_decrypt(key, nonce, associated, sealed.substr(0, kGcmTagSize - 1)));
  EXPECT_FALSE(aes256gcm_decrypt(key, nonce, associated, ""));

  EXPECT_FALSE(aes256gcm_encrypt(key.substr(0, 16), nonce, "", "x"));
  EXPECT_FALSE(aes256gcm_encrypt(key + "x", nonce, "", "x"));
  EXPECT_FALSE(aes256gcm_encrypt(key, nonce.substr(0, 8), "", "x"));
  EXPECT_FALSE(aes256gcm_decrypt(key.substr(0, 16), nonce, associated, sealed));
  EXPECT_FALSE(aes256gcm_decrypt(key, nonce + "0000", associated, sealed));
}
LW_GCC12_STRING_WARNINGS_ON

TEST(AesGcm, RoundTripsLongAndBinaryText) {
  const auto key = random_bytes(kGcmKeySize);
  const auto nonce = random_bytes(kGcmNonceSize);
  ASSERT_TRUE(key && nonce);
  std::string plaintext;
  for (int i = 0; i < 70000; ++i) plaintext.push_back(static_cast<char>(i * 7));
  const auto sealed = aes256gcm_encrypt(*key, *nonce, "lidwarden-topic", plaintext);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->size(), plaintext.size() + kGcmTagSize);
  EXPECT_EQ(aes256gcm_decrypt(*key, *nonce, "lidwarden-topic", *sealed), plaintext);
}

TEST(RandomBytes, GivesTheSizeAskedAndFreshBytes) {
  const auto a = random_bytes(32);
  const auto b = random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(random_bytes(0), std::string());
  const auto big = random_bytes(100000);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->size(), 100000u);
  EXPECT_NE(big->find_first_not_of('\0'), std::string::npos);
}

// tests/fixtures/sealed_by_linux.txt and sealed_by_windows.txt were each made once by a
// throwaway program that called this build's aes256gcm_encrypt with a random key and
// nonce (the Linux one against OpenSSL, the Windows one against BCrypt under wine) and
// printed key, nonce, associated data, plaintext and ciphertext-with-tag in hex. Both
// builds must open both: the phone, the laptop and their builds agree on the format.
std::map<std::string, std::string> read_fixture(const std::string& name) {
  const auto text = read_file(std::filesystem::path(LW_SOURCE_DIR) / "tests" / "fixtures" / name);
  std::map<std::string, std::string> fields;
  if (!text) return fields;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(": ");
    if (line.empty() || line[0] == '#' || colon == std::string::npos) continue;
    fields[line.substr(0, colon)] = from_hex(line.substr(colon + 2));
  }
  return fields;
}

TEST(AesGcm, OpensWhatTheOtherBuildSealed) {
  for (const char* name : {"sealed_by_linux.txt", "sealed_by_windows.txt"}) {
    SCOPED_TRACE(name);
    auto fields = read_fixture(name);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(aes256gcm_decrypt(fields["key"], fields["nonce"], fields["aad"], fields["sealed"]), fields["plaintext"]);
    // Sealing the same text again with the same nonce gives the very same bytes.
    EXPECT_EQ(aes256gcm_encrypt(fields["key"], fields["nonce"], fields["aad"], fields["plaintext"]),
              fields["sealed"]);
    std::string changed = fields["sealed"];
    changed[3] = static_cast<char>(changed[3] ^ 0x20);
    EXPECT_FALSE(aes256gcm_decrypt(fields["key"], fields["nonce"], fields["aad"], changed));
  }
}

}  // namespace
}  // namespace lw::os
