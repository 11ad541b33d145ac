// Phone control as the person meets it in the tray: the Phones submenu, pairing, switching
// off and revoking, and an older remote.json taken over at start-up.
#include <gtest/gtest.h>

#include "common/encoding.h"
#include "common/paths.h"
#include "menu/menu.h"
#include "remote/phones.h"
#include "support/no_session_bus.h"
#include "support/engine_rig.h"
#include "tests/remote/phone_fakes.h"
#include "tests/remote/phone_files.h"

namespace lw {
namespace {

using remote::test::kKeyA;

class EnginePhones : public test::EngineRig {
 protected:
  test::SessionBusAt no_keyring_;
  // Paired phones start a listener; here it waits on a relay that never answers instead
  // of reaching the public one.
  EnginePhones() { engine.phone_control().links().make_http = remote::test::silent_http(); }
  std::vector<MenuItem> menu() {
    if (auto model = cell.take()) last_model = std::move(*model);
    return build_menu(last_model, now());
  }
  // The Phones submenu as "id=label" rows ("-" for a separator).
  std::vector<std::string> phones_menu() {
    std::vector<std::string> rows;
    if (const MenuItem* phones = find(menu_items = menu(), "phones")) {
      for (const MenuItem& item : phones->items) {
        rows.push_back(item.kind == MenuItem::Kind::kSeparator ? "-" : item.id + "=" + item.label);
      }
    }
    return rows;
  }
  static const MenuItem* find(const std::vector<MenuItem>& items, const std::string& id) {
    for (const MenuItem& item : items) {
      if (item.id == id) return &item;
      if (const MenuItem* inner = find(item.items, id)) return inner;
    }
    return nullptr;
  }
  // Every id and label of the tray menu, one string.
  static void all_texts(const std::vector<MenuItem>& items, std::string& out) {
    for (const MenuItem& item : items) {
      out += item.id + "\n" + item.label + "\n";
      all_texts(item.items, out);
    }
  }
  remote::RemoteSettings remote_file() { return remote::read_remote(dir.path(), now()); }
  std::string remote_bytes() { return remote::test::read_bytes(dir / remote::kRemoteFile).value_or("<missing>"); }
  MenuModel last_model;
  std::vector<MenuItem> menu_items;
};

TEST_F(EnginePhones, PairingSwitchingOffAndRevokingShowInTheMenu) {
  start();
  // The top level offers pairing too, so this entry carries the repeat's number.
  EXPECT_EQ(phones_menu(), std::vector<std::string>{"phone:pair#2=Pair a Phone…"});

  send(action::PairPhone{});
  const remote::RemoteSettings paired = remote_file();
  ASSERT_EQ(paired.phones.size(), 1u);
  const std::string id = paired.phones[0].id;
  EXPECT_EQ(phones_menu(), (std::vector<std::string>{"phonerow:" + id + "=New phone · not used yet",
                                                     "phone:pair=Pair Another Phone…", "-",
                                                     "phone:off=Turn off phone control"}));
  EXPECT_EQ(find(menu_items, "phonerow:" + id)->items.at(0).id, "phone:show:" + id);
  EXPECT_EQ(find(menu_items, "phonerow:" + id)->items.at(1).id, "phone:revoke:" + id);
  // The page opens in the person's browser through the shell.
  const OrderedJson started = sim.snapshot()["programs"]["started"];
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["program"], "explorer.exe");
  EXPECT_EQ(started[0]["arguments"], OrderedJson::array({path_to_utf8(dir / remote::kPhonePageFile)}));

  send(action::PairPhone{});
  send(action::PhoneControlOff{});
  EXPECT_FALSE(remote_file().enabled);
  const auto rows = phones_menu();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[4], "phone:on=Turn on phone control");
  EXPECT_EQ(rows[5], "phone:revokeall=Revoke all phones");

  send(action::PhoneControlOn{});
  EXPECT_EQ(phones_menu()[4], "phone:off=Turn off phone control");
  send(action::RevokePhone{id});
  EXPECT_EQ(remote_file().phones.size(), 1u);
  send(action::RevokeAllPhones{});
  EXPECT_TRUE(remote_file().phones.empty());
  EXPECT_TRUE(remote_file().enabled);  // revoking leaves the switch as it was
  EXPECT_EQ(phones_menu(), std::vector<std::string>{"phone:pair#2=Pair a Phone…"});
}

// The pairing page holds the phone's key: it goes after ten minutes unopened (or sooner,
// once opened), a page an earlier run left goes at start, and the menu shows it again.
TEST_F(EnginePhones, ThePairingPageGoesAfterTenMinutesAndTheMenuShowsItAgain) {
  remote::test::put_bytes(dir / remote::kPhonePageFile, "an old page");
  start();
  EXPECT_FALSE(std::filesystem::exists(dir / remote::kPhonePageFile));
  send(action::PairPhone{});
  const remote::RemoteSettings paired = remote_file();
  ASSERT_EQ(paired.phones.size(), 1u);
  const std::string key = base64url_encode(paired.phones[0].key);
  for (int i = 0; i < 9; ++i) advance(60);
  EXPECT_EQ(remote::test::files_holding(dir.path(), key), std::vector<std::string>{"phone.html"});
  advance(62);
  EXPECT_FALSE(std::filesystem::exists(dir / remote::kPhonePageFile));
  EXPECT_EQ(remote::test::files_holding(dir.path(), key), std::vector<std::string>{});

  send(action::ShowPairing{paired.phones[0].id});
  EXPECT_EQ(remote::test::files_holding(dir.path(), key), std::vector<std::string>{"phone.html"});
  EXPECT_EQ(sim.snapshot()["programs"]["started"].size(), 2u);
  send(action::ShowPairing{"00000000"});  // no such phone: nothing shown
  EXPECT_EQ(sim.snapshot()["programs"]["started"].size(), 2u);
  for (int i = 0; i < 11; ++i) advance(60);
  EXPECT_FALSE(std::filesystem::exists(dir / remote::kPhonePageFile));
}

TEST_F(EnginePhones, ARefusedPairingIsToldAfterTheNextTick) {
  start();
  for (int i = 0; i < 10; ++i) send(action::PairPhone{});
  const std::string before = remote_bytes();
  send(action::PairPhone{});
  advance(2);
  EXPECT_EQ(shown(), std::vector<std::string>{"Phone control|10 phones are paired; revoke one first."});
  EXPECT_EQ(remote_bytes(), before);
  EXPECT_EQ(phones_menu().size(), 10u + 4u);
}

TEST_F(EnginePhones, AnOlderFileIsTakenOverAtStartAndItsKeyLeavesTheDisk) {
  remote::test::put_bytes(dir / remote::kRemoteFile,
                          std::string(R"({"enabled":true,"phones":[],"key":")") + kKeyA + R"("})");
  start();
  const remote::RemoteSettings s = remote_file();
  ASSERT_EQ(s.phones.size(), 1u);
  EXPECT_EQ(s.phones[0].name, "Phone");
  EXPECT_EQ(s.phones[0].key, remote::test::bytes_from(0));
  EXPECT_NE(remote_bytes().find("\"key\": \"\"\n}"), std::string::npos);
  EXPECT_EQ(remote::test::files_holding(dir.path(), kKeyA), std::vector<std::string>{});
  EXPECT_EQ(phones_menu().at(0), "phonerow:" + s.phones[0].id + "=Phone · not used yet");
  EXPECT_EQ(phones_menu().at(2), "-");
  EXPECT_EQ(phones_menu().at(3), "phone:off=Turn off phone control");

  // Neither the menu nor the published model carries a key.
  send(action::PairPhone{});
  const std::string paired_key = base64url_encode(remote_file().phones.at(1).key);
  EXPECT_EQ(remote::test::files_holding(dir.path(), paired_key), std::vector<std::string>{"phone.html"});
  std::string texts;
  all_texts(menu(), texts);
  EXPECT_EQ(texts.find(kKeyA), std::string::npos);
  EXPECT_EQ(texts.find(paired_key), std::string::npos);
}

}  // namespace
}  // namespace lw
