// Keeping the simulated laptop and its file in step: outside edits, write-back, broken
// and missing files.
#include <thread>

#include "os/sim/sim_fixture.h"

namespace lw {
namespace {

class SimFile : public test::SimFileTest {
 protected:
  std::optional<std::string> env(os::SimMachine& machine) { return machine.os().env.get("LW_SIM_PROBE"); }
  void set_probe(const char* value) {
    edit_file([&](OrderedJson& m) { m["environment"]["LW_SIM_PROBE"] = value; });
  }
  static void notify(os::SimMachine& machine, const char* title) {
    machine.change([&](OrderedJson& m) { m["notifications"]["shown"].push_back({{"title", title}}); });
  }
};

TEST_F(SimFile, OutsideEditsArePickedUpBetweenCalls) {
  write_doc(os::default_machine());
  os::SimMachine machine{path};
  EXPECT_EQ(env(machine), std::nullopt);
  set_probe("on");
  EXPECT_EQ(env(machine), "on");
  // An edit of the same size within one tick of a coarse file-system clock: size and
  // time stamp both look unchanged.
  const auto stamp = std::filesystem::last_write_time(path);
  set_probe("no");
  std::filesystem::last_write_time(path, stamp);
  EXPECT_EQ(env(machine), "no");

  edit_file([](OrderedJson& m) { m["processes"] = OrderedJson::array({{{"pid", 4321}, {"start", 77}}}); });
  EXPECT_EQ(machine.os().processes.running_start(4321), 77u);
}

TEST_F(SimFile, ChangeWritesTheWholeDocumentBackAtomically) {
  write_doc(os::default_machine());
  os::SimMachine machine{path};
  notify(machine, "Hello");
  EXPECT_EQ(text_on_disk(), to_file_text(machine.snapshot()));
  EXPECT_EQ(on_disk()["notifications"]["shown"], OrderedJson::parse(R"([{"title": "Hello"}])"));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(SimFile, ChangeKeepsEveryOutsideEditMadeSinceTheLastRead) {
  write_doc(os::default_machine());
  os::SimMachine machine{path};
  machine.change([](OrderedJson& m) { m["wake_timer"]["armed"] = true; });
  // The test disarms what the program armed and drains the battery, then the program
  // writes something else.
  edit_file([](OrderedJson& m) {
    m["wake_timer"]["armed"] = false;
    m["battery"]["percent"] = 42;
  });
  notify(machine, "After");
  const OrderedJson disk = on_disk();
  EXPECT_EQ(disk["wake_timer"]["armed"], false);
  EXPECT_EQ(disk["battery"]["percent"], 42);
  EXPECT_EQ(disk["notifications"]["shown"].size(), 1u);
}

TEST_F(SimFile, TwoMachinesOnOneFileNeverLoseEachOthersChanges) {
  // The app and a test's own machine writing at the same time, as in end-to-end tests.
  write_doc(os::default_machine());
  os::SimMachine app{path};
  os::SimMachine tester{path};
  std::thread app_thread([&] {
    for (int i = 0; i < 25; ++i) notify(app, "n");
  });
  for (int i = 0; i < 25; ++i) tester.set_env("LW_SIM_" + std::to_string(i), "x");
  app_thread.join();
  const OrderedJson disk = on_disk();
  EXPECT_EQ(disk["notifications"]["shown"].size(), 25u);
  EXPECT_EQ(disk["environment"].size(), 25u);
}

TEST_F(SimFile, ABrokenFileKeepsTheLastGoodMachineAndIsNeverOverwritten) {
  const char* broken[] = {"[1, 2", "[1, 2]", "{\"clock\":", "", "null", "\"laptop\"", "{} {}"};
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    write_default_with([](OrderedJson& m) { m["environment"]["LW_SIM_PROBE"] = "good"; });
    os::SimMachine machine{path};
    ASSERT_EQ(machine.problem(), "");

    write_text(text);
    EXPECT_NE(machine.problem(), "");
    EXPECT_EQ(env(machine), "good");
    notify(machine, "While broken");
    EXPECT_EQ(text_on_disk(), text);

    // Fixed by hand: the fixed file is the machine now.
    write_default_with([](OrderedJson& m) { m["environment"]["LW_SIM_PROBE"] = "fixed"; });
    EXPECT_EQ(machine.problem(), "");
    EXPECT_EQ(env(machine), "fixed");
    EXPECT_EQ(machine.snapshot()["notifications"]["shown"], OrderedJson::array());
  }
}

TEST_F(SimFile, BrokenFromTheStartMeansTheDefaultLaptop) {
  write_text("[1, 2");
  os::SimMachine machine{path};
  EXPECT_NE(machine.problem(), "");
  EXPECT_EQ(machine.snapshot(), os::default_machine());
  machine.advance_seconds(5);
  EXPECT_EQ(text_on_disk(), "[1, 2");
}

TEST_F(SimFile, AMissingFileStartsTheDefaultLaptopAndIsCreatedByTheFirstChange) {
  os::SimMachine machine{path};
  EXPECT_NE(machine.problem(), "");
  EXPECT_EQ(machine.snapshot(), os::default_machine());
  machine.set_lid_closed(true);
  EXPECT_EQ(machine.problem(), "");
  OrderedJson expected = os::default_machine();
  expected["lid"]["state"] = "closed";
  expected["lid"]["reported"] = "closed";
  EXPECT_EQ(text_on_disk(), to_file_text(expected));
}

TEST_F(SimFile, ChangeIsAllOrNothing) {
  write_doc(os::default_machine());
  os::SimMachine machine{path};
  const std::string before = text_on_disk();
  EXPECT_THROW(machine.change([](OrderedJson& m) {
    m["battery"]["percent"] = 1;
    m["battery"]["percent"]["oops"] = 2;  // throws: a number has no members
  }),
               nlohmann::json::exception);
  // Replacing the whole document by a non-object would make the file look broken.
  machine.change([](OrderedJson& m) { m = OrderedJson::array(); });
  EXPECT_EQ(machine.snapshot()["battery"]["percent"], 80);
  EXPECT_EQ(text_on_disk(), before);
}

}  // namespace
}  // namespace lw
