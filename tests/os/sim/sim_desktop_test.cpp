// The simulated laptop's registry and notification list, as tests and the app see them.
#include <gtest/gtest.h>

#include "common/json_file.h"
#include "os/desktop.h"
#include "os/sim/sim_machine.h"

namespace lw::os {
namespace {

// Checks the simulated registry and notifier from both sides: through the calls a program makes
// and through the document behind them. Each test takes one service from a SimMachine, acts on it,
// and then compares its answers or the snapshot. change() plants what the services cannot make
// themselves, such as a number value or a switch that makes calls fail. State carries over within
// a test, so later checks build on earlier writes.
TEST(SimDesktop, RegistryKeysAndNamesIgnoreCaseAndWritesCanBeRefused) {
  SimMachine sim;
  Registry& r = sim.os().registry;
  ASSERT_TRUE(r.set_string("Software\\Classes\\AppUserModelId\\Lidwarden.App", "DisplayName", "Lidwarden"));
  EXPECT_EQ(r.get_string("SOFTWARE\\classes\\appusermodelid\\lidwarden.app", "displayname"), "Lidwarden");
  // Written again under other case: the one value changes, no second one appears.
  ASSERT_TRUE(r.set_string("software\\classes\\AppUserModelId\\Lidwarden.App", "DISPLAYNAME", "Other"));
  // The key and the value name keep the spelling of the first write; only the data is replaced.
  const OrderedJson key = sim.snapshot()["registry"]["hkcu"]["Software\\Classes\\AppUserModelId\\Lidwarden.App"];
  EXPECT_EQ(key.dump(), R"({"DisplayName":{"type":"REG_SZ","data":"Other"}})");

  // The default laptop's Run key holds OneDrive; a number value is no text.
  sim.change([](OrderedJson& m) {
    m["registry"]["hkcu"]["Software\\Test"] = {{"Count", {{"type", "REG_DWORD"}, {"data", 3}}}};
  });
  EXPECT_EQ(r.get_string("Software\\Test", "Count"), std::nullopt);
  EXPECT_EQ(r.get_string("Software\\Missing", "Count"), std::nullopt);

  EXPECT_TRUE(r.delete_value("Software\\Classes\\AppUserModelId\\Lidwarden.App", "displayName"));
  EXPECT_EQ(r.get_string("Software\\Classes\\AppUserModelId\\Lidwarden.App", "DisplayName"), std::nullopt);
  // Deleting a value that does not exist counts as success, so the false further down can only
  // come from the refusal switch.
  EXPECT_TRUE(r.delete_value("Software\\Missing", "Nothing"));

  sim.change([](OrderedJson& m) { m["registry"]["writes_refused"] = true; });
  EXPECT_FALSE(r.set_string("Software\\Test", "Name", "x"));
  EXPECT_FALSE(r.delete_value("Software\\Test", "Count"));
  EXPECT_EQ(r.get_string("Software\\Test", "Name"), std::nullopt);
}

TEST(SimDesktop, NotificationsAreListedInOrderUnlessShowingFails) {
  SimMachine sim;
  sim.change([](OrderedJson& m) { m["clock"]["fixed_unix"] = 1700000000; });
  Notifier& n = sim.os().notifier;
  EXPECT_TRUE(n.show("Lidwarden.App", "First", "one", "icon.png"));
  EXPECT_TRUE(n.show("Lidwarden.App", "Second", "two · é", "icon.png"));
  sim.change([](OrderedJson& m) { m["notifications"]["fails"] = true; });
  EXPECT_FALSE(n.show("Lidwarden.App", "Lost", "three", "icon.png"));
  // The fixed clock makes both time stamps known in advance. The icon is not recorded, and the
  // failed call leaves no entry.
  EXPECT_EQ(sim.snapshot()["notifications"]["shown"].dump(),
            R"([{"unix":1700000000,"app_id":"Lidwarden.App","title":"First","body":"one"},)"
            R"({"unix":1700000000,"app_id":"Lidwarden.App","title":"Second","body":"two · é"}])");
}

}  // namespace
}  // namespace lw::os
