// The document format: the example laptop, the documentation, the typed helpers, and
// documents with members of the wrong type.
#include <set>

#include "os/sim/sim_fixture.h"

namespace lw {
namespace {

// Holds the simulated laptop's document format to the example, the documentation and the helpers
// that write it. The first tests read files from the source tree and compare them with
// default_machine() and kPlanSettings, so a change to either has to be made in those files too.
// The later ones work on a file in a temporary folder: SimMachine helpers change it, and the tests
// read the result from disk and through the queries. The last test starts from documents with
// members of the wrong type.
const std::filesystem::path kSourceDir = LW_SOURCE_DIR;

// Every member name of the default laptop, except names that are data rather than format
// (registry key paths and value names).
void collect_members(const OrderedJson& value, std::set<std::string>& names) {
  if (value.is_array()) {
    for (const auto& element : value) collect_members(element, names);
  }
  if (!value.is_object()) return;
  for (const auto& [key, member] : value.items()) {
    names.insert(key);
    // The name "hkcu" is still collected; only what lies below it is left out.
    if (key != "hkcu") collect_members(member, names);
  }
}

TEST(SimFormat, ExampleLaptopIsTheDefaultMachineByteForByte) {
  EXPECT_EQ(read_file(kSourceDir / "examples" / "laptop.json"), to_file_text(os::default_machine()));
}

TEST(SimFormat, EveryMemberOfTheDefaultLaptopIsDocumented) {
  const std::string doc = read_file(kSourceDir / "docs" / "simulated-machine.md").value_or("");
  ASSERT_FALSE(doc.empty());
  std::set<std::string> names;
  collect_members(os::default_machine(), names);
  // Written alone (`percent`) or as the last step of a path (`active[].output`).
  for (const auto& name : names) {
    // The closing backtick keeps a name from passing as the start of a longer one: `state_fails`
    // does not document `state`.
    const bool found = doc.find("`" + name + "`") != std::string::npos ||
                       doc.find("." + name + "`") != std::string::npos;
    EXPECT_TRUE(found) << name;
  }
}

TEST(SimFormat, PlanSettingsTableMatchesTheDocumentation) {
  const std::string doc = read_file(kSourceDir / "docs" / "simulated-machine.md").value_or("");
  for (const auto& s : os::kPlanSettings) {
    const std::string row = std::string("| `") + s.name + "` | " + s.subgroup + " / " + s.setting + " |";
    EXPECT_NE(doc.find(row), std::string::npos) << row;
  }
}

class SimHelpers : public test::SimFileTest {
 protected:
  // `machine` is initialized before this body runs, so it opens while the file is still missing
  // and picks up the fixed clock on a later call.
  SimHelpers() { write_default_with([](OrderedJson& m) { m["clock"]["fixed_unix"] = 1700000000; }); }
  os::SimMachine machine{path};
};

TEST_F(SimHelpers, WriteTheDocumentedMembers) {
  machine.set_lid_closed(true);
  machine.advance_seconds(50);
  os::SimProcess claude;
  claude.pid = 900;
  claude.parent = 4012;
  claude.name = "claude.exe";
  claude.command_line = "claude --resume";
  machine.add_process(claude);
  machine.set_env("COMPUTERNAME", "SIMBOOK");
  // A variable without a value is stored as null rather than left out of the section.
  machine.set_env("HOME", std::nullopt);
  machine.click_menu_item("mode:auto");
  machine.click_tray_icon();

  const OrderedJson disk = on_disk();
  EXPECT_EQ(disk["lid"], OrderedJson::parse(R"({"present": true, "state": "closed", "reported": "closed"})"));
  // Whole seconds stay whole in the file.
  EXPECT_EQ(to_file_text(disk["clock"]), "{\n  \"fixed_unix\": 1700000000,\n  \"offset_seconds\": 50\n}");
  // add_process was given no start time and fills in the simulated now: 1700000000 + 50 seconds,
  // in units of 100 ns, counted from the file time epoch.
  claude.start = os::kUnixEpochAsFileTime + 1'700'000'050ULL * 10'000'000ULL;  // started "now"
  EXPECT_EQ(disk["processes"].back(), os::process_entry(claude));
  EXPECT_EQ(disk["environment"], OrderedJson::parse(R"({"COMPUTERNAME": "SIMBOOK", "HOME": null})"));
  EXPECT_EQ(disk["tray"]["clicks"], OrderedJson::parse(R"([{"menu_item": "mode:auto"}, {"tray_icon": "click"}])"));

  EXPECT_EQ(machine.os().processes.running_start(900), claude.start);
  machine.set_exited(900);
  EXPECT_EQ(on_disk()["processes"].back()["exited"], true);
  // An exited process stays in the document but no longer has a running start.
  EXPECT_EQ(machine.os().processes.running_start(900), std::nullopt);

  // The offset adds up over calls, 50 + 0.5, and the fraction is kept.
  machine.advance_seconds(0.5);
  EXPECT_EQ(on_disk()["clock"]["offset_seconds"], 50.5);
}

class SimBadInput : public test::SimFileTest {};

TEST_F(SimBadInput, NeverThrowsAndHelpersRepairWhatTheyNeed) {
  const char* documents[] = {
      R"({})",
      R"({"clock": [], "environment": 5, "processes": "x", "lid": "shut", "tray": 3})",
      R"({"clock": {"fixed_unix": true}, "processes": [1, null, {"pid": -1, "start": -5}], "tray": {"clicks": {}}})",
      R"({"clock": {"offset_seconds": null}, "processes": {"pid": 1}, "lid": [], "environment": []})",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    write_text(text);
    os::SimMachine machine{path};
    // Any JSON object is accepted as a machine, so wrong types inside it are no problem to report.
    EXPECT_EQ(machine.problem(), "");
    // The queries come first, so they meet the document before a helper has repaired it.
    EXPECT_NO_THROW({
      machine.os().clock.unix_seconds();
      machine.os().clock.monotonic_ms();
      machine.os().env.get("PATH");
      machine.os().processes.running_start(1);
      machine.advance_seconds(2);
      machine.set_lid_closed(true);
      os::SimProcess p;
      p.pid = 77;
      p.start = 5;
      machine.add_process(p);
      machine.set_exited(1);
      machine.set_env("LW_SIM_PROBE", "1");
      machine.click_menu_item("quit");
    });
    const OrderedJson disk = on_disk();
    // An offset that is missing or null, or a clock that is an array, counts from 0, so each
    // document ends at 2.
    EXPECT_EQ(disk["clock"]["offset_seconds"], 2);
    EXPECT_EQ(disk["lid"]["state"], "closed");
    EXPECT_EQ(machine.os().processes.running_start(77), 5u);
    EXPECT_EQ(machine.os().env.get("LW_SIM_PROBE"), "1");
    EXPECT_EQ(disk["tray"]["clicks"].back(), OrderedJson::parse(R"({"menu_item": "quit"})"));
  }
}

}  // namespace
}  // namespace lw
