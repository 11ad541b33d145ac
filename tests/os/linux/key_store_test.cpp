// Secrets at rest on Linux. The key-file tests run with a session bus address that leads
// nowhere, so the Secret Service is never reached and every secret is sealed with the
// key file. The keyring tests start Debian's gnome-keyring-daemon, with a fresh keyring
// in a temporary home, on a session bus of their own. The real user's keyring is never
// touched.
#include "os/key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/json_file.h"
#include "os/crypto.h"
#include "os/os.h"
#include "support/no_session_bus.h"
#include "support/programs.h"
#include "support/system_bus_mock.h"
#include "support/temp_dir.h"

namespace lw::os {
namespace {

namespace fs = std::filesystem;

constexpr char kKeyFile[] = "phone-keys.key";

using test::SessionBusAt;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

class KeyStore : public ::testing::Test {
 protected:
  SessionBusAt no_bus_;
  test::TempDir dir_;
  const std::string secret_ = *random_bytes(32);
};

TEST_F(KeyStore, RoundTripsThroughAPrivateKeyFile) {
  const auto blob = protect_secret(secret_, dir_.path());
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->size(), 1 + kGcmNonceSize + secret_.size() + kGcmTagSize);
  EXPECT_EQ(blob->find(secret_), std::string::npos);
  EXPECT_EQ(unprotect_secret(*blob, dir_.path()), secret_);

  const fs::path key_file = dir_ / kKeyFile;
  EXPECT_EQ(mode_of(key_file), S_IFREG | 0600);
  const auto key = read_file(key_file);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 32u);
  // Nothing but the key file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  // The next secret uses the same key with a fresh nonce.
  const auto again = protect_secret(secret_, dir_.path());
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *blob);
  EXPECT_EQ(read_file(key_file), key);
  EXPECT_EQ(unprotect_secret(*again, dir_.path()), secret_);
  EXPECT_EQ(unprotect_secret(*protect_secret("", dir_.path()), dir_.path()), "");
}

TEST_F(KeyStore, ABlobOpensOnlyWithTheKeyFileThatSealedIt) {
  test::TempDir other;
  const auto blob = protect_secret(secret_, dir_.path());
  ASSERT_TRUE(blob.has_value());

  // No key file there: nothing, and reading makes no key file.
  EXPECT_EQ(unprotect_secret(*blob, other.path()), std::nullopt);
  EXPECT_FALSE(fs::exists(other / kKeyFile));

  // Another folder's own key.
  ASSERT_TRUE(protect_secret("x", other.path()).has_value());
  EXPECT_EQ(unprotect_secret(*blob, other.path()), std::nullopt);

  // A key file replaced by a new key (lost and made again).
  fs::remove(dir_ / kKeyFile);
  ASSERT_TRUE(protect_secret("y", dir_.path()).has_value());
  EXPECT_EQ(unprotect_secret(*blob, dir_.path()), std::nullopt);
}

TEST_F(KeyStore, AChangedBlobGivesNothing) {
  const auto blob = protect_secret(secret_, dir_.path());
  ASSERT_TRUE(blob.has_value());
  for (std::size_t at = 0; at < blob->size(); ++at) {
    std::string changed = *blob;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_EQ(unprotect_secret(changed, dir_.path()), std::nullopt) << "byte " << at;
  }
  EXPECT_EQ(unprotect_secret(blob->substr(0, blob->size() - 1), dir_.path()), std::nullopt);
  EXPECT_EQ(unprotect_secret(*blob + "x", dir_.path()), std::nullopt);
  EXPECT_EQ(unprotect_secret("", dir_.path()), std::nullopt);
  EXPECT_EQ(unprotect_secret(blob->substr(0, 28), dir_.path()), std::nullopt);
  // Marked as sealed by the keyring, which this session does not have.
  EXPECT_EQ(unprotect_secret("k" + blob->substr(1), dir_.path()), std::nullopt);
}

TEST_F(KeyStore, RefusesAKeyFileThatOthersCouldReadOrThatIsNotOurs) {
  const auto blob = protect_secret(secret_, dir_.path());
  ASSERT_TRUE(blob.has_value());
  const fs::path genuine = dir_ / kKeyFile;
  const std::string key = *read_file(genuine);

  struct Case {
    const char* name;
    void (*make)(const fs::path& place, const fs::path& genuine, const std::string& key);
  };
  const Case cases[] = {
      {"mode 0644",
       [](const fs::path& place, const fs::path&, const std::string& key) {
         ASSERT_FALSE(write_file(place, key, false));
         ::chmod(place.c_str(), 0644);
       }},
      {"mode 0400",
       [](const fs::path& place, const fs::path&, const std::string& key) {
         ASSERT_FALSE(write_file(place, key, false));
         ::chmod(place.c_str(), 0400);
       }},
      {"symlink to the genuine key",
       [](const fs::path& place, const fs::path& genuine, const std::string&) { fs::create_symlink(genuine, place); }},
      {"dangling symlink",
       [](const fs::path& place, const fs::path& genuine, const std::string&) {
         fs::create_symlink(genuine.parent_path() / "nowhere", place);
       }},
      {"folder", [](const fs::path& place, const fs::path&, const std::string&) { fs::create_directory(place); }},
      {"key cut short",
       [](const fs::path& place, const fs::path&, const std::string& key) {
         ASSERT_FALSE(write_file(place, key.substr(0, 31), false));
         ::chmod(place.c_str(), 0600);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir place_dir;
    const fs::path place = place_dir / kKeyFile;
    c.make(place, genuine, key);
    const mode_t mode_before = mode_of(place);
    const auto bytes_before = read_file(place);

    EXPECT_EQ(unprotect_secret(*blob, place_dir.path()), std::nullopt);
    EXPECT_EQ(protect_secret(secret_, place_dir.path()), std::nullopt);

    EXPECT_EQ(mode_of(place), mode_before);
    EXPECT_EQ(read_file(place), bytes_before);
    EXPECT_EQ(std::distance(fs::directory_iterator(place_dir.path()), fs::directory_iterator()), 1);
  }
  // The genuine key file was neither followed into nor changed.
  EXPECT_EQ(mode_of(genuine), S_IFREG | 0600);
  EXPECT_EQ(read_file(genuine), key);
  EXPECT_EQ(unprotect_secret(*blob, dir_.path()), secret_);
}

TEST_F(KeyStore, RefusesAKeyFileOwnedBySomeoneElse) {
  const auto blob = protect_secret(secret_, dir_.path());
  ASSERT_TRUE(blob.has_value());
  const fs::path key_file = dir_ / kKeyFile;
  // Only root can give a file away; elsewhere there is nothing to check.
  if (::chown(key_file.c_str(), ::geteuid() == 1 ? 2 : 1, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "cannot give the key file to another user here";
  }
  EXPECT_EQ(unprotect_secret(*blob, dir_.path()), std::nullopt);
  EXPECT_EQ(protect_secret(secret_, dir_.path()), std::nullopt);
  EXPECT_EQ(mode_of(key_file), S_IFREG | 0600);
}

// A keyring service of the tests' own: gnome-keyring-daemon with only its Secret Service
// part, a "login" keyring (made, or unlocked, from the password on its standard input) in
// a temporary home, on a private session bus. GLib keeps a process's session connection
// for good, so one bus serves every test of the process; the daemon can be stopped and
// started again on it. Both end with the process, even one that crashes.
class TestKeyring {
 public:
  static TestKeyring& shared() {
    static TestKeyring keyring;
    return keyring;
  }
  ~TestKeyring() { stop(); }

  // True once the service answers on the bus.
  bool start() {
    const auto daemon = test::find_on_path("gnome-keyring-daemon");
    if (!daemon || !bus_.running()) return false;
    os::Launch launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", "exec setpriv --pdeathsig KILL '" + daemon->string() +
                             "' --foreground --unlock --components=secrets <<END\ntest password\nEND\n"};
    launch.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                  {"HOME", home_.path().string()},
                  {"XDG_DATA_HOME", (home_ / "data").string()},
                  {"XDG_CONFIG_HOME", (home_ / "config").string()},
                  {"XDG_RUNTIME_DIR", (home_ / "run").string()},
                  {"DISPLAY", std::nullopt},
                  {"WAYLAND_DISPLAY", std::nullopt}};
    launch.capture_output = true;
    launch.capture_errors = true;
    daemon_ = os::start_child(launch);
    if (!daemon_) return false;
    test::BusPeer peer(bus_.address());
    for (int i = 0; i < 250; ++i) {
      if (peer.has_owner("org.freedesktop.secrets")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void stop() {
    if (!daemon_) return;
    daemon_->kill();
    daemon_->wait(std::chrono::seconds(5));
    daemon_.reset();
    test::BusPeer peer(bus_.address());
    for (int i = 0; i < 250 && peer.has_owner("org.freedesktop.secrets"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const std::string& address() const { return bus_.address(); }

 private:
  TestKeyring() : bus_(home_ / "bus", "session") {
    fs::create_directory(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
  }

  test::TempDir home_;
  test::PrivateBus bus_;
  std::unique_ptr<os::Child> daemon_;
};

TEST(KeyringKeyStore, KeepsTheWrappingKeyInTheKeyringAndOpensEachBlobWithTheKeyItNames) {
  if (!test::find_on_path("gnome-keyring-daemon") || !test::find_on_path("dbus-daemon") ||
      !test::find_on_path("setpriv")) {
    GTEST_SKIP() << "gnome-keyring-daemon, dbus-daemon or setpriv is not installed";
  }
  TestKeyring& keyring = TestKeyring::shared();
  // Stopped however the test ends, so that later tests find no keyring.
  struct StopAtEnd {
    TestKeyring& keyring;
    ~StopAtEnd() { keyring.stop(); }
  } stop_at_end{keyring};
  ASSERT_TRUE(keyring.start()) << "the test keyring did not start";
  SessionBusAt on_test_bus(keyring.address());
  test::TempDir dir;
  const std::string secret = *random_bytes(32);

  const auto blob = protect_secret(secret, dir.path());
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ((*blob)[0], 'k');
  EXPECT_FALSE(fs::exists(dir / kKeyFile));
  EXPECT_EQ(unprotect_secret(*blob, dir.path()), secret);
  // The key is the user's, not the folder's.
  test::TempDir other;
  EXPECT_EQ(unprotect_secret(*blob, other.path()), secret);
  // The same key seals the next secret.
  const auto second = protect_secret("second", dir.path());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(unprotect_secret(*second, dir.path()), "second");
  std::string changed = *blob;
  changed.back() = static_cast<char>(changed.back() ^ 1);
  EXPECT_EQ(unprotect_secret(changed, dir.path()), std::nullopt);

  // With the keyring gone, new secrets go to the key file; what the keyring sealed stays
  // shut until it is back, and what the file sealed opens with the file.
  keyring.stop();
  const auto from_file = protect_secret(secret, dir.path());
  ASSERT_TRUE(from_file.has_value());
  EXPECT_EQ((*from_file)[0], 'f');
  EXPECT_TRUE(fs::exists(dir / kKeyFile));
  EXPECT_EQ(unprotect_secret(*from_file, dir.path()), secret);
  EXPECT_EQ(unprotect_secret(*blob, dir.path()), std::nullopt);

  // Back again (the same keyring, unlocked anew): what it sealed opens again, and new
  // secrets go to it again.
  ASSERT_TRUE(keyring.start());
  EXPECT_EQ(unprotect_secret(*blob, dir.path()), secret);
  EXPECT_EQ(unprotect_secret(*from_file, dir.path()), secret);
  const auto after = protect_secret(secret, dir.path());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)[0], 'k');
}

}  // namespace
}  // namespace lw::os
