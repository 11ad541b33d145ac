// A real full disk: the data directory on a 1 MiB tmpfs filled to the last byte while the
// built app runs. A command is still answered (a hold asked for once is made once) and the
// heartbeat goes on, from the space the app keeps in reserve. Needs the right to mount,
// which test runs as root have; elsewhere it is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/os.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

Ran run(const fs::path& program, std::vector<std::string> args,
        std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  os::Launch launch;
  launch.program = program;
  launch.args = std::move(args);
  launch.env = std::move(env);
  launch.capture_output = true;
  launch.capture_errors = true;
  Ran ran;
  auto child = os::start_child(launch);
  if (!child) return ran;
  ran.code = child->wait(60s).value_or(-1);
  ran.out = child->output();
  ran.err = child->error_output();
  return ran;
}

class FullTmpfs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(disk);
    const Ran mounted = run("/bin/mount", {"-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", path_to_utf8(disk)});
    if (mounted.code != 0) GTEST_SKIP() << "can't mount a tmpfs here: " << mounted.err;
    this->mounted = true;
    ASSERT_FALSE(write_atomic(machine_file, to_file_text(os::default_machine())));
  }
  void TearDown() override {
    if (app) {
      app->kill();
      app->wait(10s);
    }
    if (mounted) run("/bin/umount", {path_to_utf8(disk)});
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
    return {{"APPDATA", path_to_utf8(disk)}, {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}};
  }
  Ran lidwarden(std::vector<std::string> args) { return run(test::built_program("lidwarden"), std::move(args), env()); }
  std::string heartbeat() { return read_file(data / "alive").value_or(""); }
  template <typename F>
  static bool eventually(F ready, std::chrono::seconds limit = 20s) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (ready()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return ready();
  }

  test::TempDir dir;
  fs::path disk = dir.path() / "disk";
  fs::path data = disk / "Lidwarden";
  fs::path machine_file = dir.path() / "laptop.json";
  bool mounted = false;
  std::unique_ptr<os::Child> app;
};

TEST_F(FullTmpfs, AHoldIsAnsweredAndMadeOnceAndTheHeartbeatGoesOn) {
  os::Launch launch;
  launch.program = test::built_program("lidwarden-app");
  launch.env = env();
  launch.capture_output = true;
  app = os::start_child(launch);
  ASSERT_TRUE(app);
  ASSERT_TRUE(eventually([&] { return lidwarden({"status"}).code == 0; })) << "the app never answered";

  // Filled to the last byte, as by another program gone wild; then that program stops.
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string chunk(4096, 'x');
    while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && filler.flush()) {
    }
  }
  for (int i = 0; std::ofstream(disk / ("crumb" + std::to_string(i))) << "x"; ++i) {
    if (i > 1000) break;
  }
  const std::string before = heartbeat();
  ASSERT_TRUE(eventually([&] { return heartbeat() != before; })) << "no heartbeat on the full disk";

  const Ran held = lidwarden({"hold", "--reason", "full disk", "--timeout", "10"});
  EXPECT_EQ(held.code, 0) << held.err;
  EXPECT_TRUE(held.out.starts_with("Holding: ")) << held.out;
  const Ran status = lidwarden({"status", "--json", "--timeout", "10"});
  ASSERT_EQ(status.code, 0) << status.err;
  const auto reply = parse_json_sorted(status.out);
  ASSERT_TRUE(reply) << status.out;
  ASSERT_EQ((*reply)["holds"].size(), 1u) << status.out;
  EXPECT_EQ((*reply)["holds"][0]["reason"], "full disk");
  EXPECT_EQ((*reply)["warning"],
            "The disk is full: Lidwarden is using the space it keeps in reserve to answer commands and keep its "
            "records. Free some space.");
  const std::string later = heartbeat();
  EXPECT_TRUE(eventually([&] { return heartbeat() != later; })) << "the heartbeat stopped";
}

}  // namespace
}  // namespace lw
