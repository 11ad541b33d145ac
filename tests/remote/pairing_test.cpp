// The menu's phone operations against a real data directory: what remote.json and
// phone.html hold afterwards, what the person is told, and when phone control restarts.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/encoding.h"
#include "remote/pairing.h"
#include "support/no_session_bus.h"
#include "support/temp_dir.h"
#include "tests/remote/phone_files.h"

namespace lw::remote {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

class Host : public PairingHost {
 public:
  void restart_phone_control(const RemoteSettings& settings) override {
    calls.push_back(should_listen(settings) ? "restart:listening" : "restart:idle");
  }
  void stop_phone_control() override { calls.push_back("stop"); }
  void notify(const std::string& title, const std::string& body) override { calls.push_back(title + "|" + body); }
  void open_page(const std::filesystem::path& page) override { calls.push_back("open:" + page.filename().string()); }
  std::vector<std::string> calls;
};

class Pairing : public ::testing::Test {
 protected:
  lw::test::SessionBusAt no_keyring_;
  std::string file() { return test::read_bytes(dir / kRemoteFile).value_or("<missing>"); }
  std::string page() { return test::read_bytes(dir / kPhonePageFile).value_or("<missing>"); }
  RemoteSettings settings() { return read_remote(dir.path(), kNow); }
  std::string pair() {
    host.calls.clear();
    pair_phone(dir.path(), kNow, host);
    const RemoteSettings s = settings();
    return s.phones.empty() ? std::string() : s.phones.back().id;
  }
  lw::test::TempDir dir;
  Host host;
};

TEST_F(Pairing, APairingSavesANewPhoneAndOpensItsPageWithTheLink) {
  const std::string id = pair();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"restart:listening", "open:phone.html"}));
  const std::string text = file();
  EXPECT_EQ(test::masked(text),
            "{\n  \"enabled\": true,\n  \"phones\": [\n    {\n      \"id\": \"" + id +
                "\",\n      \"name\": \"New phone\",\n      \"key\": \"<protected>\",\n      \"added\": 1700000000,\n"
                "      \"lastSeen\": null\n    }\n  ],\n  \"server\": \"https://ntfy.sh\",\n"
                "  \"panelUrl\": \"https://lidwarden.github.io/remote/\",\n  \"key\": \"\"\n}");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}"))) << id;

  // The default relay goes without "&s=": the page's link is the panel, "#k=" and the key.
  const std::string key = base64url_encode(settings().phones.at(0).key);
  ASSERT_EQ(key.size(), 43u);
  const std::string shown = page();
  EXPECT_NE(shown.find("<code>https://lidwarden.github.io/remote/#k=" + key + "</code>"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("&amp;s="), std::string::npos);
  EXPECT_NE(shown.find("<svg"), std::string::npos);

  // The key in readable form lives only in the page (its purpose is to show it).
  EXPECT_EQ(test::files_holding(dir.path(), key), std::vector<std::string>{"phone.html"});
}

TEST_F(Pairing, AnotherRelayTravelsInTheLinkPercentEncoded) {
  test::put_bytes(dir / kRemoteFile, R"({"server":"https://relay.example:8443/x","panelUrl":"https://me.example/p/"})");
  pair();
  const std::string key = base64url_encode(settings().phones.at(0).key);
  EXPECT_NE(page().find("<code>https://me.example/p/#k=" + key + "&amp;s=https%3A%2F%2Frelay.example%3A8443%2Fx</code>"),
            std::string::npos)
      << page();
  EXPECT_EQ(settings().server, "https://relay.example:8443/x");
  EXPECT_EQ(settings().panel_url, "https://me.example/p/");
}

TEST_F(Pairing, TheEleventhPairingIsRefusedAndChangesNothing) {
  std::set<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.insert(pair());
  EXPECT_EQ(ids.size(), 10u);
  const std::string before = file();
  const std::string page_before = page();

  pair();
  EXPECT_EQ(host.calls, std::vector<std::string>{"Phone control|10 phones are paired; revoke one first."});
  EXPECT_EQ(file(), before);
  EXPECT_EQ(page(), page_before);
}

TEST_F(Pairing, AKeyThatCannotBeSavedIsReportedAndNotShown) {
  std::filesystem::create_directories(dir / kRemoteFile);  // nothing can be renamed over it
  pair();
  EXPECT_EQ(host.calls, std::vector<std::string>{"Phone control|Couldn't save the pairing key."});
  EXPECT_FALSE(std::filesystem::exists(dir / kPhonePageFile));
}

TEST_F(Pairing, RevokingRemovesThePhoneAndTheLastOneLeavesPhoneControlOn) {
  const std::string first = pair();
  const std::string second = pair();
  host.calls.clear();
  revoke_phone(dir.path(), kNow, first, host);
  ASSERT_EQ(settings().phones.size(), 1u);
  EXPECT_EQ(settings().phones[0].id, second);
  revoke_phone(dir.path(), kNow, "ffffffff", host);  // not paired: nothing goes
  EXPECT_EQ(settings().phones.size(), 1u);
  revoke_phone(dir.path(), kNow, second, host);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"restart:listening", "restart:listening", "restart:idle"}));
  EXPECT_TRUE(settings().phones.empty());
  EXPECT_TRUE(settings().enabled);
}

TEST_F(Pairing, RevokingAllForgetsTheRelayCursor) {
  pair();
  pair();
  test::put_bytes(dir / "remote-cursor", "abc123");
  host.calls.clear();
  revoke_all_phones(dir.path(), kNow, host);
  EXPECT_TRUE(settings().phones.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "remote-cursor"));
  revoke_all_phones(dir.path(), kNow, host);  // no cursor left: fine all the same
  EXPECT_EQ(host.calls, (std::vector<std::string>{"restart:idle", "restart:idle"}));
}

TEST_F(Pairing, SwitchingOffStopsAndSwitchingOnRestarts) {
  pair();
  host.calls.clear();
  set_phone_control(dir.path(), kNow, false, host);
  EXPECT_FALSE(settings().enabled);
  set_phone_control(dir.path(), kNow, true, host);
  EXPECT_TRUE(settings().enabled);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"stop", "restart:listening"}));
  EXPECT_EQ(settings().phones.size(), 1u);
}

TEST_F(Pairing, ASeenPhoneIsSavedWhenNewRenamedOrOverAMinuteLater) {
  const std::string id = pair();
  struct Step {
    std::int64_t at;
    std::optional<std::string> label;
    bool saved;
    std::optional<std::int64_t> last_seen_in_file;
    const char* name_in_file;
  } steps[] = {
      {kNow + 10, std::nullopt, true, kNow + 10, "New phone"},   // never seen before
      {kNow + 40, std::nullopt, false, kNow + 10, "New phone"},  // 30 s later
      {kNow + 70, std::nullopt, false, kNow + 10, "New phone"},  // exactly 60 s later
      {kNow + 71, std::nullopt, true, kNow + 71, "New phone"},   // 61 s later
      {kNow + 80, "Pixel 9", true, kNow + 80, "Pixel 9"},        // a new label
      {kNow + 90, "Pixel 9", false, kNow + 80, "Pixel 9"},       // the same label
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at - kNow);
    EXPECT_EQ(note_phone_seen(dir.path(), step.at, id, step.label), step.saved);
    const Phone phone = settings().phones.at(0);
    EXPECT_EQ(phone.last_seen, step.last_seen_in_file);
    EXPECT_EQ(phone.name, step.name_in_file);
  }
  const std::string before = file();
  EXPECT_FALSE(note_phone_seen(dir.path(), kNow + 999, "00000000", std::string("Other")));
  EXPECT_EQ(file(), before);
}

// When the pairing page goes: once its read time moved past the one it had when written
// (the browser opened it), but not in its first minute, when the system itself may look
// at a new file; after ten minutes in any case; at once when it is gone already.
TEST(PairingPage, GoesOnceOpenedOrAfterTenMinutes) {
  const ShownPage page{1'000'000, 500};
  const struct {
    std::int64_t after_ms;
    std::optional<os::FileTime> read_time;
    bool done;
  } cases[] = {
      {30'000, 500, false},      {30'000, 900, false},   {60'000, 900, true},  {59'999, 900, false},
      {599'999, 500, false},     {600'000, 500, true},   {10, std::nullopt, true},
      {-5'000, 500, true},  // a monotonic clock that went back: nothing to trust, it goes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_ms);
    EXPECT_EQ(pairing_page_done(page, page.shown_ms + c.after_ms, c.read_time), c.done);
  }
}

}  // namespace
}  // namespace lw::remote
