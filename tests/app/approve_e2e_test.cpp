// Approve everything with the built app on a simulated laptop: turned on from the tray
// while an agent works with the lid shut, then the app is killed, and the crash-recovery
// check puts back what a quit would have put back.
#include <gtest/gtest.h>

#include <chrono>

#include "common/json_file.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/programs.h"
#include "support/sim_claude.h"
#include "support/temp_dir.h"
#include "tests/approve/approve_rig.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using approve::test::put_bytes;
using approve::test::read_bytes;

// settings.json as the feature itself writes it (sorted, two spaces, no final newline), so
// the put-back gives these very bytes; config.toml with a comment, a table and CRLF lines.
constexpr const char* kClaude = "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls)\"\n"
                                "    ],\n    \"defaultMode\": \"plan\"\n  }\n}";
constexpr const char* kCodex = "# my settings\r\nmodel = \"o3\"\r\napproval_policy = \"on-request\"\r\n\r\n"
                               "[profiles.fast]\r\nsandbox_mode = \"read-only\"\r\n";

class ApproveApp : public ::testing::Test {
 protected:
  ApproveApp() {
    EXPECT_FALSE(write_atomic(machine_file, to_file_text(os::default_machine())));
    machine = std::make_unique<os::SimMachine>(machine_file);
    test::add_sim_claude(*machine);
    machine->set_env("USERPROFILE", path_to_utf8(home));
    machine->set_env("CODEX_HOME", path_to_utf8(home / ".codex"));
    machine->set_lid_closed(true);
    plans_before = machine->snapshot()["power"]["plans"].dump();
    put_bytes(claude_file, kClaude);
    put_bytes(codex_file, kCodex);
    put_bytes(dir.path() / "before.toml", kCodex);
  }
  ~ApproveApp() override {
    if (app) app->kill();
  }
  std::unique_ptr<os::Child> start(const std::vector<std::string>& args) {
    os::Launch l;
    l.program = test::built_program("lidwarden-app");
    l.args = args;
    l.env = {{"APPDATA", path_to_utf8(dir.path())}, {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)}};
    l.capture_output = true;
    return os::start_child(l);
  }
  template <typename F>
  bool while_claude_works(F ready) {
    return test::wait_while_working(*machine, test::kSimClaudePid, ready, true, 250ms, 60s);
  }
  bool bypassing() {
    return read_bytes(claude_file).value_or("").find("bypassPermissions") != std::string::npos;
  }

  test::TempDir dir;
  std::filesystem::path home = dir.path() / "home";
  std::filesystem::path claude_file = home / ".claude" / "settings.json";
  std::filesystem::path codex_file = home / ".codex" / "config.toml";
  std::filesystem::path machine_file = dir.path() / "laptop.json";
  std::unique_ptr<os::SimMachine> machine;
  std::unique_ptr<os::Child> app;
  std::string plans_before;
};

TEST_F(ApproveApp, AfterAKillTheWatchdogPutsBackWorkAndTimeAndKeepsManual) {
  for (const char* end : {"work", "time", "manual"}) {
    SCOPED_TRACE(end);
    app = start({});
    ASSERT_TRUE(app);
    // Kept awake with the lid shut while Claude works.
    ASSERT_TRUE(while_claude_works([&] { return machine->snapshot()["tray"]["icon_state"] == 1; }));
    machine->click_menu_item("approve:toggle");
    machine->click_menu_item(std::string("approve:confirm:") + end);
    ASSERT_TRUE(while_claude_works([&] { return bypassing(); })) << machine->snapshot()["tray"].dump();
    if (approve::test::python()) {
      EXPECT_EQ(approve::test::toml_verdict(dir.path() / "before.toml", codex_file, "on"), "ok");
    }

    app->kill();
    app->wait(30s);
    app.reset();
    auto watchdog = start({"watchdog"});
    ASSERT_TRUE(watchdog);
    EXPECT_EQ(watchdog->wait(60s), 0);
    EXPECT_EQ(watchdog->output(), "restored\n");

    // The power settings are back whatever the end.
    EXPECT_EQ(machine->snapshot()["power"]["plans"].dump(), plans_before);
    if (std::string(end) == "manual") {
      EXPECT_TRUE(bypassing());
      EXPECT_TRUE(std::filesystem::exists(dir.path() / "Lidwarden" / "auto-approve.json"));
      // Put back by hand before the next round.
      approve::AutoApprove(approve::approve_paths(machine->os().env, dir.path() / "Lidwarden")).restore();
    }
    EXPECT_EQ(read_bytes(claude_file), kClaude);
    EXPECT_EQ(read_bytes(codex_file), kCodex);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Lidwarden" / "auto-approve.json"));
    if (approve::test::python()) {
      EXPECT_EQ(approve::test::json_verdict(claude_file), "ok");
    }
  }
}

}  // namespace
}  // namespace lw
