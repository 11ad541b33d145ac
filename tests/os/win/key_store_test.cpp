// Secrets at rest on Windows: the system's data protection (wine implements it too).
#include "os/key_store.h"

#include <windows.h>

#include <dpapi.h>
#include <gtest/gtest.h>

#include <string>

#include "os/crypto.h"
#include "support/temp_dir.h"

namespace lw::os {
namespace {

class WinKeyStore : public ::testing::Test {
 protected:
  test::TempDir dir_;
  const std::string secret_ = *random_bytes(32);
};

TEST_F(WinKeyStore, RoundTripsAndKeepsNothingReadable) {
  const auto blob = protect_secret(secret_, dir_.path());
  ASSERT_TRUE(blob.has_value());
  EXPECT_GT(blob->size(), secret_.size());
  EXPECT_EQ(blob->find(secret_), std::string::npos);
  EXPECT_EQ(unprotect_secret(*blob, dir_.path()), secret_);
  // Nothing is kept beside the data.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  const std::string text = "a key \xe2\x9c\x93 with text";
  EXPECT_EQ(unprotect_secret(*protect_secret(text, dir_.path()), dir_.path()), text);
}

TEST_F(WinKeyStore, AChangedOrCutBlobGivesNothing) {
  const auto blob = protect_secret(secret_, dir_.path());
  ASSERT_TRUE(blob.has_value());
  // The tail holds the sealed data and its signature. (Wine, unlike Windows, does not
  // bind the header's master-key id, description and salt into the check, so bytes
  // there are left alone.)
  ASSERT_GT(blob->size(), 64u);
  for (std::size_t at = blob->size() - 64; at < blob->size(); ++at) {
    std::string changed = *blob;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_EQ(unprotect_secret(changed, dir_.path()), std::nullopt) << "byte " << at << " of " << blob->size();
  }
  EXPECT_EQ(unprotect_secret(blob->substr(0, blob->size() - 1), dir_.path()), std::nullopt);
  EXPECT_EQ(unprotect_secret("", dir_.path()), std::nullopt);
  EXPECT_EQ(unprotect_secret("not a protected blob at all", dir_.path()), std::nullopt);
}

TEST_F(WinKeyStore, AnotherProgramOfTheSameUserCannotOpenItWithoutOurEntropy) {
  const auto blob = protect_secret(secret_, dir_.path());
  ASSERT_TRUE(blob.has_value());
  DATA_BLOB in{static_cast<DWORD>(blob->size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob->data()))};
  DATA_BLOB out{0, nullptr};
  const BOOL opened = ::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (out.pbData != nullptr) ::LocalFree(out.pbData);
  EXPECT_FALSE(opened);
}

}  // namespace
}  // namespace lw::os
