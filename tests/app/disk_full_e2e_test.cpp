// The built app on a simulated laptop whose disk fills up, and with data files it cannot
// read: it keeps running, says what failed, loses nothing, and the watchdog still puts
// the laptop back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/sim_claude.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

// On a full disk the app gives up part of its reserve for what matters, and says so; a
// file it could not save even then is named instead (which comes first depends on where
// in its pass the app was).
bool full_disk_warning(const std::string& shown) {
  if (shown == "The disk is full: Lidwarden is using the space it keeps in reserve to answer commands and keep "
               "its records. Free some space.") {
    return true;
  }
  return shown.starts_with("Lidwarden couldn't save its files (") &&
         shown.ends_with(": write: There is not enough space on the disk.)");
}

// Where a record the app could not read in full is kept: in its place, or set aside
// beside the new one the app had to write.
std::filesystem::path kept_record(const std::filesystem::path& data, const std::string& name) {
  const std::string stem = name.substr(0, name.find('.'));
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    const std::string file = path_to_utf8(entry.path().filename());
    if (file.starts_with(stem + ".broken-")) return entry.path();
  }
  return data / name;
}

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

class DiskApp : public ::testing::Test {
 protected:
  DiskApp() {
    std::filesystem::create_directories(data);
    EXPECT_FALSE(write_atomic(machine_file, to_file_text(os::default_machine())));
    machine = std::make_unique<os::SimMachine>(machine_file);
    test::add_sim_claude(*machine);
    plans_before = machine->snapshot()["power"]["plans"].dump();
  }
  ~DiskApp() override {
    if (app) app->kill();
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
    return {{"APPDATA", path_to_utf8(dir.path())}, {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}};
  }
  std::unique_ptr<os::Child> start(const char* program, std::vector<std::string> args) {
    os::Launch l;
    l.program = test::built_program(program);
    l.args = std::move(args);
    l.env = env();
    l.capture_output = true;
    l.capture_errors = true;
    std::string error;
    auto child = os::start_child(l, &error);
    if (!child) ADD_FAILURE() << program << ": " << error;
    return child;
  }
  ToolRun lidwarden(std::vector<std::string> args) {
    ToolRun run;
    auto child = start("lidwarden", std::move(args));
    if (!child) return run;
    run.code = child->wait(60s).value_or(-1);
    run.out = child->output();
    run.err = child->error_output();
    return run;
  }
  std::string watchdog() {
    auto child = start("lidwarden-app", {"watchdog"});
    if (!child) return "not started";
    EXPECT_EQ(child->wait(60s), 0);
    return child->output();
  }
  template <typename F>
  bool wait_for(F ready, bool busy = true, std::chrono::seconds limit = 30s) {
    return test::wait_while_working(*machine, test::kSimClaudePid, ready, busy, 250ms, limit);
  }
  void set_disk_full(bool full) {
    machine->change([full](OrderedJson& doc) { doc["disk"]["full"] = full; });
  }
  // The warning rows of the menu the app installed, joined back into one text.
  std::string menu_warning() {
    std::string text;
    const OrderedJson doc = machine->snapshot();
    for (const auto& item : doc["tray"]["menu"]) {
      const std::string id = item.value("id", "");
      if (id.rfind("warn:", 0) == 0) text += (text.empty() ? "" : " ") + item.value("label", "");
    }
    return text;
  }
  std::string lid_action() {
    const auto s = machine->snapshot()["power"]["plans"][0]["settings"]["lid_close_action"];
    return "[" + s["ac"].dump() + "," + s["dc"].dump() + "]";
  }
  bool app_running() { return app && !app->wait(0ms).has_value(); }
  // Every file left in the data directory: no temporary, and each JSON file parses.
  void expect_data_files_whole() {
    for (const auto& e : std::filesystem::recursive_directory_iterator(data)) {
      const std::string name = path_to_utf8(e.path().filename());
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
      if (e.is_regular_file() && e.path().extension() == ".json") {
        EXPECT_TRUE(parse_json(read_file(e.path()).value_or(""))) << name;
      }
    }
  }

  test::TempDir dir;
  std::filesystem::path machine_file = dir.path() / "laptop.json";
  std::filesystem::path data = dir.path() / "Lidwarden";
  std::unique_ptr<os::SimMachine> machine;
  std::unique_ptr<os::Child> app;
  std::string plans_before;
};

TEST_F(DiskApp, AFullDiskIsToldAndTheLaptopStaysAwakeUntilItHasRoomAgain) {
  app = start("lidwarden-app", {});
  ASSERT_TRUE(app);
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(data / "hold"); }));
  machine->set_lid_closed(true);
  ASSERT_TRUE(read_file(data / "restore.json"));

  set_disk_full(true);
  ASSERT_TRUE(wait_for([&] { return full_disk_warning(menu_warning()); })) << menu_warning();
  // Some seconds on a full disk: the app keeps working the laptop.
  std::this_thread::sleep_for(5s);
  EXPECT_TRUE(app_running());
  EXPECT_EQ(lid_action(), "[0,0]");
  EXPECT_FALSE(machine->snapshot()["power_requests"]["held"].empty());
  // Whatever the lid-closed measures changed on the full disk was recorded first: the
  // record had the reserve to go on.
  const auto record = parse_json(read_file(data / "restore.json").value_or(""));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["lid_action"].dump(), "[1,1]");
  const auto boost = machine->snapshot()["power"]["plans"][0]["settings"]["processor_boost_mode"]["dc"];
  if (boost == 0) {
    EXPECT_EQ((*record)["boost_dc"][1], 2) << record->dump();
  }
  expect_data_files_whole();
  // A command is still answered: a hold asked for once is made once, and said so.
  ToolRun run = lidwarden({"hold", "--reason", "night build", "--timeout", "10"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Holding: ")) << run.out;
  run = lidwarden({"status", "--json", "--timeout", "10"});
  ASSERT_EQ(run.code, 0) << run.err;
  const auto status = parse_json_sorted(run.out);
  ASSERT_TRUE(status) << run.out;
  ASSERT_EQ((*status)["holds"].size(), 1u) << run.out;
  EXPECT_EQ((*status)["holds"][0]["reason"], "night build");
  // The heartbeat goes on too, so the watchdog does not take the app for dead.
  const auto beat = [&] { return read_file(data / "alive").value_or(""); };
  const std::string before = beat();
  EXPECT_TRUE(wait_for([&] { return beat() != before; }, true, 10s));

  set_disk_full(false);
  ASSERT_TRUE(wait_for([&] { return menu_warning().empty(); })) << menu_warning();
  run = lidwarden({"status"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.find("Warning:"), std::string::npos) << run.out;
  EXPECT_TRUE(app_running());
  expect_data_files_whole();
}

TEST_F(DiskApp, ADeadAppsSettingsGoBackOnAFullDisk) {
  app = start("lidwarden-app", {});
  ASSERT_TRUE(app);
  ASSERT_TRUE(wait_for([&] { return lid_action() == "[0,0]" && std::filesystem::exists(data / "hold"); }));
  set_disk_full(true);
  ASSERT_TRUE(wait_for([&] { return full_disk_warning(menu_warning()); }));
  app->kill();
  ASSERT_TRUE(app->wait(10s).has_value());
  app.reset();

  EXPECT_EQ(watchdog(), "restored\n");
  EXPECT_EQ(machine->snapshot()["power"]["plans"].dump(), plans_before);
  EXPECT_EQ(lid_action(), "[1,1]");
  EXPECT_FALSE(std::filesystem::exists(data / "restore.json"));
  EXPECT_FALSE(std::filesystem::exists(data / "hold"));
  expect_data_files_whole();
}

// A file the app cannot write tells the person through the status too.
TEST_F(DiskApp, AFileThatCannotBeSavedIsNamedInTheStatus) {
  std::filesystem::create_directories(data / "runtime.json" / "kept");
  app = start("lidwarden-app", {});
  ASSERT_TRUE(app);
  // Until its first tick the tool rightly says the app isn't running.
  ToolRun run;
  for (const auto give_up = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < give_up;) {
    run = lidwarden({"hold", "--reason", "builds", "--timeout", "10"});
    if (run.code == 0) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(run.code, 0) << run.err;
  // The system's own words for moving a file over a folder, as this system gives them.
  std::filesystem::create_directories(dir / "scratch" / "runtime.json" / "kept");
  const auto words = write_atomic(dir / "scratch" / "runtime.json", "{}");
  ASSERT_TRUE(words);
  run = lidwarden({"status"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("\nWarning: Lidwarden couldn't save its files (runtime.json: " + *words + ")\n"),
            std::string::npos)
      << run.out;
  // Once the file can be written, the hold is saved and the warning goes.
  std::filesystem::remove_all(data / "runtime.json");
  ASSERT_TRUE(wait_for([&] { return std::filesystem::is_regular_file(data / "runtime.json"); }, false));
  run = lidwarden({"status"});
  EXPECT_EQ(run.out.find("Warning:"), std::string::npos) << run.out;
  const auto runtime = parse_json(read_file(data / "runtime.json").value_or(""));
  ASSERT_TRUE(runtime);
  EXPECT_EQ((*runtime)["holds"][0]["reason"], "builds");
}

// Each data file the app reads, made unreadable: a folder in its place, or bytes that are
// not what it holds. The app starts and keeps running, the watchdog runs, and the file
// is still there as it was.
TEST_F(DiskApp, UnreadableFilesNeverStopTheAppNorGetLost) {
  const struct {
    const char* name;
    const char* watchdog;  // its answer after the app is killed
  } files[] = {
      {"config.json", "restored\n"},  {"safety.json", "restored\n"},     {"runtime.json", "restored\n"},
      {"stats.json", "restored\n"},   {"learned.json", "restored\n"},    {"restore.json", "partly restored\n"},
      {"touched.json", "partly restored\n"}, {"remote.json", "restored\n"}, {"auto-approve.json", "restored\n"},
      {"alive", "restored\n"},        {"hold", "restored\n"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data / f.name / "kept");
    app = start("lidwarden-app", {});
    ASSERT_TRUE(app);
    // Up and keeping the laptop awake as far as it can, and still up a few ticks later.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(data / "restore.json") || lid_action() == "[0,0]"; }));
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(app_running());
    app->kill();
    ASSERT_TRUE(app->wait(10s).has_value());
    app.reset();
    EXPECT_EQ(watchdog(), f.watchdog);
    EXPECT_TRUE(std::filesystem::exists(kept_record(data, f.name) / "kept"));
    // What the app changed, the watchdog put back.
    EXPECT_EQ(machine->snapshot()["power"]["plans"].dump(), plans_before);
    machine->change([&](OrderedJson& doc) { doc["power"]["plans"] = OrderedJson::parse(plans_before); });
  }
}

// The records that name what to put back, with bytes that aren't the record: kept byte
// for byte by the app and by the watchdog.
TEST_F(DiskApp, UnreadableRecordsAreKeptByteForByte) {
  const struct {
    const char* name;
    const char* bytes;
    const char* watchdog;
  } files[] = {
      {"restore.json", "{\"lid_action\": [1, 1], \"lid_scheme\": ", "partly restored\n"},
      {"touched.json", "{\"pid\": 4242", "partly restored\n"},
      {"auto-approve.json", "{\"claude_mode\": \"pl", "restored\n"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    ASSERT_FALSE(os::write_file(data / f.name, f.bytes, false));
    app = start("lidwarden-app", {});
    ASSERT_TRUE(app);
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(data / "alive"); }));
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(app_running());
    app->kill();
    ASSERT_TRUE(app->wait(10s).has_value());
    app.reset();
    EXPECT_EQ(watchdog(), f.watchdog);
    EXPECT_EQ(read_file(kept_record(data, f.name)), f.bytes);
    machine->change([&](OrderedJson& doc) { doc["power"]["plans"] = OrderedJson::parse(plans_before); });
  }
}

}  // namespace
}  // namespace lw
