/*
 * Runs the simulator tool's laptop commands (lid, battery, charger, clock, click, new) and checks
 * exit code, both output streams and the machine file after each. The usual path is to write a
 * prepared document, run the tool and compare the whole file text, so a stray change to another
 * member fails as well. Exit code 0 means done, 1 means the command was understood but can't be
 * carried out on this laptop, and 2 means the command line itself is wrong. Except for a forced
 * new, a run that fails or is refused must leave the file exactly as it was.
 */
#include <functional>

#include "settings/files.h"
#include "simtool/sim_tool_fixture.h"

namespace lw::test {
namespace {

using Edit = std::function<void(OrderedJson&)>;

// A submenu holding one check entry: the smallest menu with both something that can be clicked and
// something that can't.
OrderedJson menu_with_always() {
  return OrderedJson::array({{{"kind", "submenu"},
                              {"id", "mode"},
                              {"label", "Mode"},
                              {"items", OrderedJson::array({{{"kind", "check"},
                                                             {"id", "mode:always"},
                                                             {"label", "Always"},
                                                             {"checked", false}}})}}});
}

TEST_F(SimToolTest, EachEditChangesExactlyItsMembers) {
  // The numbers follow from the start document. Its battery holds 52000 mWh at 80%, so 40% leaves
  // 20800 and a drain of 15 points leaves 65%, or 33800. Draining 95 points stops at 0 instead of
  // going negative. Clock steps add to the offset already there (30 - 90 = -60), and a step
  // without a sign, such as 2h, goes forward.
  const struct {
    std::vector<std::string> args;
    Edit before;  // the laptop the edit starts from
    Edit expect;  // what the edit does to it
    const char* out;
  } cases[] = {
      {{"lid", "close"}, nullptr,
       [](OrderedJson& d) { d["lid"]["state"] = "closed"; d["lid"]["reported"] = "closed"; }, "Lid closed.\n"},
      {{"lid", "open"}, [](OrderedJson& d) { d["lid"]["state"] = "closed"; d["lid"]["reported"] = nullptr; },
       [](OrderedJson& d) { d["lid"]["state"] = "open"; d["lid"]["reported"] = "open"; }, "Lid open.\n"},
      {{"battery", "40"}, nullptr,
       [](OrderedJson& d) { d["battery"]["percent"] = 40; d["battery"]["remaining_mwh"] = 20800; },
       "Battery at 40%.\n"},
      {{"battery", "drain", "15"}, nullptr,
       [](OrderedJson& d) { d["battery"]["percent"] = 65; d["battery"]["remaining_mwh"] = 33800; },
       "Battery drained from 80% to 65%.\n"},
      {{"battery", "drain", "95"}, [](OrderedJson& d) { d["battery"]["full_mwh"] = 40000; },
       [](OrderedJson& d) { d["battery"]["percent"] = 0; d["battery"]["remaining_mwh"] = 0; },
       "Battery drained from 80% to 0%.\n"},
      {{"charger", "on"}, nullptr,
       [](OrderedJson& d) {
         // Below 100% plugging in starts charging at a positive rate. The next case starts at
         // 100%, where only the line status changes and the rate becomes 0, with no word of
         // charging in the message.
         d["battery"]["ac_line_status"] = 1;
         d["battery"]["charging"] = true;
         d["battery"]["rate_mw"] = 20000;
       },
       "Charger in: charging.\n"},
      {{"charger", "on"}, [](OrderedJson& d) { d["battery"]["percent"] = 100; },
       [](OrderedJson& d) { d["battery"]["ac_line_status"] = 1; d["battery"]["rate_mw"] = 0; }, "Charger in.\n"},
      {{"charger", "off"},
       [](OrderedJson& d) {
         d["battery"]["ac_line_status"] = 1;
         d["battery"]["charging"] = true;
         d["battery"]["rate_mw"] = 20000;
       },
       [](OrderedJson& d) {
         d["battery"]["ac_line_status"] = 0;
         d["battery"]["charging"] = false;
         // A negative rate means the battery is being drained.
         d["battery"]["rate_mw"] = -6500;
       },
       "Charger out: on battery.\n"},
      {{"clock", "+10m"}, nullptr, [](OrderedJson& d) { d["clock"]["offset_seconds"] = 600; },
       "Moved the clock 10 min forward (clock.offset_seconds is 600 now).\n"},
      {{"clock", "-90s"}, [](OrderedJson& d) { d["clock"]["offset_seconds"] = 30; },
       [](OrderedJson& d) { d["clock"]["offset_seconds"] = -60; },
       "Moved the clock 90 s back (clock.offset_seconds is -60 now).\n"},
      {{"clock", "2h"}, nullptr, [](OrderedJson& d) { d["clock"]["offset_seconds"] = 7200; },
       "Moved the clock 2 h forward (clock.offset_seconds is 7200 now).\n"},
      {{"click", "mode:always"}, [](OrderedJson& d) { d["tray"]["menu"] = menu_with_always(); },
       [](OrderedJson& d) { d["tray"]["clicks"].push_back({{"menu_item", "mode:always"}}); },
       "Clicked \"Always\" (mode:always).\n"},
      // Before the app installed its menu the click waits in the queue.
      {{"click", "quit"}, nullptr, [](OrderedJson& d) { d["tray"]["clicks"].push_back({{"menu_item", "quit"}}); },
       "The app has no menu yet; the click on quit waits until it has.\n"},
  };
  const OrderedJson fresh = on_disk();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    // Each case starts from its own copy of the fresh laptop, so their order doesn't matter.
    // expected then copies the prepared start, so c.expect names only what the tool itself
    // changes.
    OrderedJson start = fresh;
    // nullptr makes an empty std::function, and calling that would throw.
    if (c.before) c.before(start);
    write_doc(start);
    OrderedJson expected = start;
    c.expect(expected);

    const ToolRun run = tool(c.args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    // Comparing text also covers the order of members and the layout of the file.
    EXPECT_EQ(text_on_disk(), to_file_text(expected));
  }
}

// These commands are well formed but don't fit the state of the laptop: a charge of 255 stands for
// unknown, so there is nothing to subtract from, and a click needs an entry that exists and can be
// clicked. That differs from a laptop with no menu at all, where the click is queued and the exit
// code is 0.
TEST_F(SimToolTest, RefusedEditsSayWhyAndWriteNothing) {
  const struct {
    std::vector<std::string> args;
    Edit before;
    const char* err;
  } cases[] = {
      {{"battery", "drain", "5"}, [](OrderedJson& d) { d["battery"]["percent"] = 255; },
       "The battery's charge is unknown; set it first with: lidwarden-sim battery PERCENT\n"},
      {{"click", "mode:never"}, [](OrderedJson& d) { d["tray"]["menu"] = menu_with_always(); },
       "The app's menu has no entry mode:never to click; lidwarden-sim menu lists them.\n"},
      // A submenu opens; there is nothing to click on it.
      {{"click", "mode"}, [](OrderedJson& d) { d["tray"]["menu"] = menu_with_always(); },
       "The app's menu has no entry mode to click; lidwarden-sim menu lists them.\n"},
      {{"agent", "stop"}, nullptr,
       "No agent started by lidwarden-sim is running; start one with: lidwarden-sim agent start\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // Read anew from the file each time, so what earlier cases prepared stays in place: the charge
    // of 255 is still there when agent stop runs. Keep that in mind when adding a case that needs
    // a known charge.
    OrderedJson start = on_disk();
    if (c.before) c.before(start);
    write_doc(start);
    // Taken after the preparation is written, so only the tool's own run can make a difference.
    const std::string before = text_on_disk();

    const ToolRun run = tool(c.args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(text_on_disk(), before);
  }
}

TEST_F(SimToolTest, NewKeepsTheAppsDataBesideTheFileAndReplacesNothingUnasked) {
  OrderedJson expected = os::default_machine();
  // The home folder is named after the machine file: laptop.json gets laptop-home and other.json
  // gets other-home, so two laptops in one folder don't share the app's data.
  const std::string home = path_to_utf8(dir / "laptop-home");
  const std::string appdata = path_to_utf8(dir / "laptop-home" / "AppData" / "Roaming");
  expected["environment"] = {{"USERPROFILE", home}, {"APPDATA", appdata}};
  const std::filesystem::path other = dir / "other.json";
  // No machine file is given from outside here, so --file alone decides where the laptop goes.
  const ToolRun made = run_sim_tool_with({"new", "--file", path_to_utf8(other)}, std::nullopt);
  EXPECT_EQ(made.code, 0);
  EXPECT_EQ(made.out, "Made a simulated laptop in " + path_to_utf8(other) + ".\nThe app keeps its data in " +
                          path_to_utf8(dir / "other-home" / "AppData" / "Roaming" / "Lidwarden") +
                          " while it runs on it.\n");
  // The laptop SetUp made, as the app's own reading of its environment sees it.
  expected["clock"]["fixed_unix"] = kSimToolNow;
  EXPECT_EQ(text_on_disk(), to_file_text(expected));
  os::SimMachine machine(path);
  // Checks that the environment written by the tool leads the app to the very folder that the
  // message promises.
  EXPECT_EQ(data_dir(machine.os().env), dir / "laptop-home" / "AppData" / "Roaming" / "Lidwarden");

  const std::string before = text_on_disk();
  const ToolRun again = tool({"new"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, path_to_utf8(path) + " already exists; add --force to replace it with a fresh laptop.\n");
  EXPECT_EQ(text_on_disk(), before);

  // With --force even a file that can't be parsed is replaced, so new must not depend on reading
  // the old one.
  write_text("{ half an edit");
  EXPECT_EQ(tool({"new", "--force"}).code, 0);
  // The replacement is a fresh laptop, so the fixed clock is gone as well.
  expected["clock"]["fixed_unix"] = nullptr;
  EXPECT_EQ(text_on_disk(), to_file_text(expected));
}

TEST_F(SimToolTest, AMissingOrBrokenFileIsReportedNotReplaced) {
  const std::filesystem::path missing = dir / "nowhere.json";
  // The second argument names the machine file in place of --file.
  const ToolRun none = run_sim_tool_with({"lid", "close"}, path_to_utf8(missing));
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "No simulated laptop in " + path_to_utf8(missing) + "; make one with: lidwarden-sim new\n");
  // Only new makes a laptop; a mistyped path must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(missing));

  write_text("{ half an edit");
  const ToolRun broken = tool({"lid", "close"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(broken.err, "The simulated machine file " + path_to_utf8(path) +
                            " isn't a JSON object; using the last good machine until it is fixed\n");
  // The half edit stays for the person to finish, since writing a laptop over it would lose their
  // text.
  EXPECT_EQ(text_on_disk(), "{ half an edit");
}

// Near misses are refused rather than guessed at: "4O" ends in a letter, "+" has no digits, the
// long run of nines exceeds 64 bits, and 101 and 10001 are each one past their limit. An option
// that belongs to another command is an error too, not ignored.
TEST_F(SimToolTest, UsageErrorsExitTwoAndLeaveTheFileAlone) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "which command? (lidwarden-sim --help lists them)"},
      {{"fly"}, "unknown command fly (lidwarden-sim --help lists them)"},
      {{"lid"}, "usage: lidwarden-sim lid close|open"},
      {{"lid", "sideways"}, "usage: lidwarden-sim lid close|open"},
      {{"battery", "101"}, "usage: lidwarden-sim battery PERCENT | battery drain POINTS (0 to 100)"},
      {{"battery", "drain"}, "usage: lidwarden-sim battery PERCENT | battery drain POINTS (0 to 100)"},
      {{"battery", "4O"}, "usage: lidwarden-sim battery PERCENT | battery drain POINTS (0 to 100)"},
      {{"charger"}, "usage: lidwarden-sim charger on|off"},
      {{"clock", "soon"}, "usage: lidwarden-sim clock STEP, for example +10m, +90s, -1h"},
      {{"clock", "+10x"}, "usage: lidwarden-sim clock STEP, for example +10m, +90s, -1h"},
      {{"clock", "+"}, "usage: lidwarden-sim clock STEP, for example +10m, +90s, -1h"},
      {{"clock", "99999999999999999999"}, "usage: lidwarden-sim clock STEP, for example +10m, +90s, -1h"},
      {{"click"}, "usage: lidwarden-sim click ID (lidwarden-sim menu lists the ids)"},
      {{"agent"}, "usage: lidwarden-sim agent start|idle|work|stop [AGENT|PID]"},
      {{"agent", "dance"}, "agent takes start, idle, work or stop, not dance"},
      {{"agent", "start", "robot"}, "no agent robot (lidwarden-sim --help lists them)"},
      {{"agent", "start", "--cpu", "-5"}, "--cpu takes a whole percent from 0 to 10000"},
      {{"agent", "start", "--cpu=10001"}, "--cpu takes a whole percent from 0 to 10000"},
      {{"agent", "idle", "--cpu", "5"}, "--cpu goes with agent start and agent work only"},
      {{"lid", "close", "--force"}, "--force goes with new only"},
      {{"new", "now"}, "new takes no arguments"},
      {{"show", "all"}, "show takes no arguments"},
      {{"--bogus", "show"}, "unknown option --bogus"},
      {{"show", "--help=yes"}, "--help takes no value"},
      {{"show", "--file"}, "--file needs a value"},
  };
  // Read once before the loop: no case may write, so the same text has to hold after every run.
  const std::string before = text_on_disk();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolRun run = tool(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("lidwarden-sim: ") + c.message + "\nRun lidwarden-sim --help for the commands.\n");
    EXPECT_EQ(text_on_disk(), before);
  }
  // With neither --file nor a file from outside, the tool asks for one instead of falling back on
  // a default place.
  const ToolRun no_file = run_sim_tool_with({"lid", "close"}, std::nullopt);
  EXPECT_EQ(no_file.code, 2);
  EXPECT_EQ(no_file.err, "lidwarden-sim: which machine file? Give --file FILE or set LIDWARDEN_MACHINE\n"
                         "Run lidwarden-sim --help for the commands.\n");
}

// No machine file is given in these runs, so help must be answered before one is looked for. "lid
// -h" also shows that help wins over the check for the missing close or open.
TEST_F(SimToolTest, HelpGoesToStandardOutputWithExitZero) {
  // The first element spells out its type so that the braced list has one; the others are
  // converted to it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"help"}, {"lid", "-h"}}) {
    const ToolRun run = run_sim_tool_with(args, std::nullopt);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.starts_with("Usage: lidwarden-sim [--file FILE] <command> [arguments]\n")) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace lw::test
