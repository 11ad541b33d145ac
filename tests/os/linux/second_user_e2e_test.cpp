// Another user on the same laptop, sharing the app user's group, against the built app:
// whatever the umask and whatever an earlier version left readable, the data directory
// ends up the app user's alone, that user can read nothing in it, and nothing of theirs
// runs (a request) or counts (a hook event). Needs root, to make the second user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/file_writes.h"
#include "os/sim/sim_machine.h"
#include "support/programs.h"
#include "support/sim_claude.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int run(const std::vector<std::string>& args, std::string* out = nullptr) {
  os::Launch launch;
  launch.program = args.at(0);
  launch.args.assign(args.begin() + 1, args.end());
  launch.capture_output = true;
  launch.capture_errors = true;
  auto child = os::start_child(launch);
  if (!child) return -1;
  const int code = child->wait(60s).value_or(-1);
  if (out) *out = child->output();
  return code;
}

// A system tool, where root's search path or the usual place has it.
std::optional<std::string> tool(const std::string& name) {
  if (auto found = test::find_on_path(name)) return found->string();
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/"}) {
    if (fs::exists(folder + name)) return folder + name;
  }
  return std::nullopt;
}

class SecondUser : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0 || !tool("useradd") || !tool("userdel") || !tool("runuser")) return;
    user_ = "lwtest" + std::to_string(::getpid());
    // In the app user's own group: what a shared group and umask 002 let in.
    if (run({*tool("useradd"), "-M", "-N", "-g", std::to_string(::getegid()), "-s",
             "/bin/sh", user_}) != 0) {
      user_.clear();
      return;
    }
    std::string id;
    run({tool("id").value_or("/usr/bin/id"), "-u", user_}, &id);
    uid_ = static_cast<uid_t>(std::stoul(id));
  }
  static void TearDownTestSuite() {
    if (!user_.empty()) run({*tool("userdel"), user_});
    user_.clear();
  }

  // True when the command, run as the second user, succeeds.
  static bool as_other(const std::string& shell) {
    return run({*tool("runuser"), "-u", user_, "--", "/bin/sh", "-c", shell}) == 0;
  }
  static std::string mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
    return text;
  }
  void give_to_other(const fs::path& path) { ASSERT_EQ(::chown(path.c_str(), uid_, ::getegid()), 0); }
  bool app_running() { return app && !app->wait(0ms).has_value(); }
  std::string lidwarden(const std::vector<std::string>& args) {
    os::Launch l;
    l.program = test::built_program("lidwarden");
    l.args = args;
    l.env = {{"APPDATA", path_to_utf8(dir.path())}, {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}};
    l.capture_output = true;
    auto child = os::start_child(l);
    if (!child) return "not started";
    child->wait(60s);
    return child->output();
  }
  template <typename F>
  bool wait_for(F ready) {
    return test::wait_while_working(*machine, test::kSimClaudePid, ready, false, 100ms, 30s);
  }

  static inline std::string user_;
  static inline uid_t uid_ = 0;
  test::TempDir dir;
  fs::path data = dir / "Lidwarden";
  fs::path machine_file = dir / "laptop.json";
  std::unique_ptr<os::SimMachine> machine;
  std::unique_ptr<os::Child> app;
};

TEST_P(SecondUser, CanReadNothingAndNothingOfTheirsRunsOrCounts) {
  if (user_.empty()) GTEST_SKIP() << "needs root, useradd and runuser to make a second user";
  const std::string umask = GetParam();
  // The way to the data directory is open to everyone, as a home folder usually is.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  // The other user really can read what is open to them: the checks below can fail.
  ASSERT_FALSE(os::write_file(dir / "open.txt", "open", false));
  fs::permissions(dir / "open.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(as_other("cat '" + (dir / "open.txt").string() + "' >/dev/null"));
  machine = std::make_unique<os::SimMachine>(os::default_machine());
  test::add_sim_claude(*machine);
  ASSERT_FALSE(write_atomic(machine_file, to_file_text(machine->snapshot())));
  machine = std::make_unique<os::SimMachine>(machine_file);

  // What an earlier version left under a wide umask, and what the other user put in.
  fs::create_directories(data / "requests");
  fs::create_directories(data / "agent-events");
  for (const fs::path& folder : {data, data / "requests", data / "agent-events"}) {
    fs::permissions(folder, fs::perms::all & ~fs::perms::others_write);
  }
  ASSERT_FALSE(os::write_file(data / "config.json", R"({"mode": "auto"})", false));
  fs::permissions(data / "config.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::group_write | fs::perms::others_read);
  ASSERT_FALSE(os::write_file(data / "requests" / "theirs.json", R"({"cmd":"quit"})", false));
  give_to_other(data / "requests" / "theirs.json");
  ASSERT_FALSE(os::write_file(data / "agent-events" / "theirs.json",
                              R"({"agent":"claude-code","session":"s","state":"working","at":)" +
                                  std::to_string(machine->os().clock.unix_seconds()) + "}",
                              false));
  give_to_other(data / "agent-events" / "theirs.json");

  os::Launch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", "umask " + umask + " && exec \"$0\"", path_to_utf8(test::built_program("lidwarden-app"))};
  launch.env = {{"APPDATA", path_to_utf8(dir.path())}, {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}};
  app = os::start_child(launch);
  ASSERT_TRUE(app);
  ASSERT_TRUE(wait_for([&] { return fs::exists(data / "alive"); }));
  // Their request was taken away unanswered, and the app did not quit; their hook event
  // says nothing about this user's Claude Code.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(app_running());
  EXPECT_FALSE(fs::exists(data / "requests" / "theirs.json"));
  EXPECT_FALSE(fs::exists(data / "replies" / "theirs.json"));
  const auto status = parse_json(lidwarden({"status", "--json"}));
  ASSERT_TRUE(status) << "no status";
  EXPECT_EQ((*status)["keeping_awake"], false);

  // Files of every kind: a hold, a pairing page with its key, replies.
  EXPECT_NE(lidwarden({"hold", "--minutes", "5"}), "not started");
  machine->click_menu_item("phone:pair");
  ASSERT_TRUE(wait_for([&] { return fs::exists(data / "phone.html") && fs::exists(data / "runtime.json"); }));

  EXPECT_EQ(mode_of(data), "700");
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    SCOPED_TRACE(entry.path().string());
    if (entry.path().filename() == "theirs.json") continue;  // the other user's own, left alone
    if (entry.is_directory()) {
      EXPECT_EQ(mode_of(entry.path()), "700");
    } else {
      ++files;
      EXPECT_EQ(mode_of(entry.path()), "600");
      EXPECT_FALSE(as_other("cat '" + entry.path().string() + "' >/dev/null 2>&1"));
    }
  }
  EXPECT_GE(files, 6u);  // config, alive, runtime, restore, hold, remote.json, phone.html...
  EXPECT_FALSE(as_other("ls '" + data.string() + "' >/dev/null 2>&1"));
  EXPECT_FALSE(as_other("echo '{\"cmd\":\"quit\"}' > '" + (data / "requests" / "x.json").string() + "' 2>/dev/null"));
  EXPECT_TRUE(app_running());
  app->kill();
}

INSTANTIATE_TEST_SUITE_P(Umasks, SecondUser, ::testing::Values("022", "002"),
                         [](const auto& info) { return std::string("umask") + info.param; });

}  // namespace
}  // namespace lw
