#include "common/formats.h"
#include "os/os.h"
#include "simtool/sim_tool_fixture.h"

namespace lw::test {
namespace {

TEST_F(SimToolTest, ShowSummarisesWhatTheAppWroteBack) {
  ASSERT_EQ(tool({"agent", "start"}).code, 0);
  ASSERT_EQ(tool({"agent", "start", "codex"}).code, 0);
  ASSERT_EQ(tool({"agent", "idle", "codex"}).code, 0);
  edit_file([](OrderedJson& d) {
    d["lid"]["state"] = "closed";
    d["battery"]["ac_line_status"] = 1;
    d["battery"]["charging"] = true;
    d["clock"]["offset_seconds"] = 600;
    d["tray"]["icon_state"] = 1;
    d["tray"]["tooltip"] = "Lidwarden\nClaude Code is working";
    d["power_requests"]["held"].push_back(
        {{"id", 1}, {"reason", "Lidwarden: Claude Code is working"}, {"kinds", {"system_required", "away_mode_required"}}});
    d["power"]["plans"][0]["settings"]["lid_close_action"] = {{"ac", 0}, {"dc", 0}};
    d["power"]["overlay"]["dc"] = "961cc777-2547-4f9d-8174-7d86181b8a7a";
    d["sleep"]["requests"].push_back({{"unix", kSimToolNow + 60}, {"kind", "sleep"}});
    for (int i = 1; i <= 4; ++i) {
      d["notifications"]["shown"].push_back({{"unix", kSimToolNow + i * 60},
                                             {"app_id", "Lidwarden.App"},
                                             {"title", "Title " + std::to_string(i)},
                                             {"body", "Line one\nline two"}});
    }
  });
  const ToolRun run = tool({"show"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  const auto at = [](std::int64_t minutes) { return clock_time_text(kSimToolNow + minutes * 60); };
  EXPECT_EQ(run.out,
            "Lid:              closed\n"
            "Battery:          80%, plugged in, charging\n"
            "Clock:            " + at(10) + " on the simulated clock (clock.offset_seconds 600)\n"
            "Agents:           Claude Code (pid 7000): working at 30% of one processor\n"
            "                  Codex (pid 7001): idle\n"
            "Tray icon:        green (keeping the laptop awake)\n"
            "Tooltip:          Lidwarden\n"
            "                  Claude Code is working\n"
            "Power requests:   \"Lidwarden: Claude Code is working\" (system_required, away_mode_required)\n"
            "Lid-close action: Balanced (active): plugged in Do nothing, on battery Do nothing\n"
            "                  Power saver: plugged in Sleep, on battery Sleep\n"
            "Power mode:       plugged in Balanced, on battery Best power efficiency\n"
            "Sleep requests:   1, the last: sleep at " + at(1) + "\n"
            "Wake timer:       not armed\n"
            "Notifications:    4 shown, the latest:\n"
            "                  " + at(2) + "  Title 2: Line one line two\n"
            "                  " + at(3) + "  Title 3: Line one line two\n"
            "                  " + at(4) + "  Title 4: Line one line two\n");
}

TEST_F(SimToolTest, ShowOnAFreshLaptopSaysNothingHappenedYet) {
  const ToolRun run = tool({"show"});
  EXPECT_EQ(run.out, "Lid:              open\n"
                     "Battery:          80%, on battery\n"
                     "Clock:            " + clock_time_text(kSimToolNow) + " on the simulated clock\n"
                     "Agents:           none started with lidwarden-sim\n"
                     "Tray icon:        not shown yet\n"
                     "Tooltip:          none\n"
                     "Power requests:   none\n"
                     "Lid-close action: Balanced (active): plugged in Sleep, on battery Sleep\n"
                     "                  Power saver: plugged in Sleep, on battery Sleep\n"
                     "Power mode:       plugged in Balanced, on battery Balanced\n"
                     "Sleep requests:   none\n"
                     "Wake timer:       not armed\n"
                     "Notifications:    none\n");
}

// As on Windows, a program's tray icon goes with the program: once the app that showed it
// has ended (quit, or killed), show and menu no longer list it.
TEST_F(SimToolTest, TheTrayOfAnAppThatEndedIsNotShown) {
  const std::uint32_t self = os::current_process_id();
  const auto own_start = static_cast<std::int64_t>(os::real_running_start(self).value_or(0));
  const auto with_owner = [&](std::int64_t start) {
    edit_file([&](OrderedJson& d) {
      d["tray"]["icon_state"] = 1;
      d["tray"]["tooltip"] = "Lidwarden";
      d["tray"]["menu"] = *parse_json(R"([{"kind": "action", "id": "quit", "label": "Quit"}])");
      d["tray"]["owner"] = {{"pid", self}, {"start", start}};
    });
  };
  with_owner(own_start);
  EXPECT_NE(tool({"show"}).out.find("Tray icon:        green (keeping the laptop awake)\nTooltip:          Lidwarden\n"),
            std::string::npos);
  EXPECT_EQ(tool({"menu"}).out, "quit  Quit\n");
  // The same pid started at another time is another program.
  with_owner(own_start + 1);
  const std::string shown = tool({"show"}).out;
  EXPECT_NE(shown.find("Tray icon:        none (the app that showed it has ended)\nPower requests:"), std::string::npos)
      << shown;
  EXPECT_EQ(tool({"menu"}).out, "The app that showed the menu has ended.\n");
}

TEST_F(SimToolTest, MenuListsTheEntriesWithTheIdsClickTakes) {
  EXPECT_EQ(tool({"menu"}).out, "The app has not installed its menu yet.\n");
  edit_file([](OrderedJson& d) {
    d["tray"]["menu"] = *parse_json(R"([
      {"kind": "text", "id": "status", "label": "Keeps working"},
      {"kind": "separator"},
      {"kind": "submenu", "id": "mode", "label": "Mode", "items": [
        {"kind": "check", "id": "mode:auto", "label": "Auto", "checked": true},
        {"kind": "check", "id": "mode:always", "label": "Always", "checked": false}]},
      {"kind": "action", "id": "quit", "label": "Quit"}])");
  });
  const ToolRun run = tool({"menu"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out,
            "             Keeps working\n"
            "             Mode\n"
            "mode:auto      [x] Auto\n"
            "mode:always    [ ] Always\n"
            "quit         Quit\n");
}

}  // namespace
}  // namespace lw::test
