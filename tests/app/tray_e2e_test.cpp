// The tray of the built app on a simulated laptop: the menu, tooltip and icon it shows in
// the machine file follow its state, and clicks listed there drive it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json_file.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "simtool/summary.h"
#include "support/programs.h"
#include "support/sim_claude.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

class TrayApp : public ::testing::Test {
 protected:
  TrayApp() {
    EXPECT_FALSE(write_atomic(machine_file, to_file_text(os::default_machine())));
    machine = std::make_unique<os::SimMachine>(machine_file);
    test::add_sim_claude(*machine);
    plans_before = machine->snapshot()["power"]["plans"].dump();
  }
  ~TrayApp() override {
    if (app) app->kill();
  }
  void start_app() {
    os::Launch l;
    l.program = test::built_program("lidwarden-app");
    l.env = {{"APPDATA", dir.path().string()}, {"LIDWARDEN_MACHINE", machine_file.string()}};
    l.capture_output = true;
    app = os::start_child(l);
    ASSERT_TRUE(app);
  }
  // Waits for `ready`, keeping the Claude process busy when asked.
  template <typename F>
  bool wait_for(F ready, bool busy = false) {
    return test::wait_while_working(*machine, test::kSimClaudePid, ready, busy, 250ms, 30s);
  }
  OrderedJson tray() { return machine->snapshot()["tray"]; }
  // The menu entry with this id (searched through submenus), or null.
  static OrderedJson entry(const OrderedJson& items, const std::string& id) {
    for (const auto& item : items) {
      if (item.value("id", "") == id) return item;
      if (item.contains("items")) {
        if (OrderedJson found = entry(item["items"], id); !found.is_null()) return found;
      }
    }
    return nullptr;
  }
  std::string label(const std::string& id) {
    const OrderedJson e = entry(tray()["menu"], id);
    return e.is_null() ? "" : e.value("label", "");
  }
  std::string config_mode() {
    const auto config = parse_json(read_file(dir.path() / "Lidwarden" / "config.json").value_or(""));
    return config && config->is_object() ? config->value("mode", "") : "";
  }

  test::TempDir dir;
  std::filesystem::path machine_file = dir.path() / "laptop.json";
  std::unique_ptr<os::SimMachine> machine;
  std::unique_ptr<os::Child> app;
  std::string plans_before;
};

TEST_F(TrayApp, TheMenuFollowsTheStateAndClicksDriveTheApp) {
  start_app();
  // The first model replaces the "Starting…" row.
  ASSERT_TRUE(wait_for([&] { return !label("head").empty(); })) << tray().dump();
  const auto tooltip_matches = [&] {
    const OrderedJson t = tray();
    return t["tooltip"].is_string() && t["tooltip"] == "Lidwarden · " + label("head") + " · " + label("detail");
  };
  EXPECT_TRUE(wait_for(tooltip_matches)) << tray().dump();
  EXPECT_EQ(tray()["icon_state"], 0);
  EXPECT_EQ(entry(tray()["menu"], "mode:auto")["checked"], true);
  const std::string idle_head = label("head");

  // Off, from the menu: the setting is saved and the check mark moves.
  machine->click_menu_item("mode:off");
  ASSERT_TRUE(wait_for([&] { return config_mode() == "off"; }));
  EXPECT_TRUE(wait_for([&] { return entry(tray()["menu"], "mode:off")["checked"] == true; })) << tray().dump();
  EXPECT_EQ(entry(tray()["menu"], "mode:auto")["checked"], false);
  machine->click_menu_item("mode:auto");
  ASSERT_TRUE(wait_for([&] { return config_mode() == "auto"; }));

  // Claude starts working: the headline, the icon and the tooltip follow.
  ASSERT_TRUE(wait_for([&] { return tray()["icon_state"] == 1; }, true)) << tray().dump();
  EXPECT_TRUE(wait_for([&] { return label("head") != idle_head && tooltip_matches(); }, true)) << tray().dump();
  EXPECT_NE(tray()["tooltip"].get<std::string>().find("Claude Code"), std::string::npos) << tray().dump();

  // Quit from the menu while keeping awake: everything goes back, exit code 0.
  machine->click_menu_item("quit");
  EXPECT_EQ(app->wait(30s), 0);
  app.reset();
  EXPECT_EQ(machine->snapshot()["power"]["plans"].dump(), plans_before);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Lidwarden" / "hold"));
  // The icon went with the app, as on Windows.
  const std::string shown = simtool::summary_text(
      machine->snapshot(), 0, [this](std::uint32_t pid) { return machine->os().processes.running_start(pid); });
  EXPECT_NE(shown.find("\nTray icon:        none (the app that showed it has ended)\n"), std::string::npos) << shown;
}

TEST_F(TrayApp, TheSettingsFileAndTheDataFolderOpenFromTheMenu) {
  start_app();
  ASSERT_TRUE(wait_for([&] { return !label("head").empty(); }));
  const auto started = [&] { return machine->snapshot()["programs"]["started"]; };
  // The entries sit in submenus; their ids are what a click carries.
  machine->click_menu_item("editconfig");
  machine->click_menu_item("openfolder");
  ASSERT_TRUE(wait_for([&] { return started().size() == 2; })) << started().dump();
  const OrderedJson list = started();
  const std::string data = (dir.path() / "Lidwarden").string();
  EXPECT_EQ(list[0]["program"], "notepad.exe");
  EXPECT_EQ(list[0]["arguments"], OrderedJson::array({(dir.path() / "Lidwarden" / "config.json").string()}));
  EXPECT_EQ(list[1]["program"], "explorer.exe");
  EXPECT_EQ(list[1]["arguments"], OrderedJson::array({data}));
}

}  // namespace
}  // namespace lw
