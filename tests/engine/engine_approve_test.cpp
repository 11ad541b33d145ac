// Approve everything as the person meets it in the app: the menu's two steps, the end
// that comes by itself, and what quitting puts back.
#include <gtest/gtest.h>

#include "approve/approve.h"
#include "common/formats.h"
#include "menu/menu.h"
#include "support/engine_rig.h"
#include "tests/approve/approve_rig.h"

namespace lw {
namespace {

using approve::test::put_bytes;
using approve::test::read_bytes;

// Written the way the feature writes settings.json (sorted, two spaces, no final newline),
// so putting it back gives the very same bytes.
constexpr const char* kClaudeBefore =
    "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"defaultMode\": \"plan\"\n  }\n}";
constexpr const char* kCodexBefore = "# mine\nmodel = \"o3\"\napproval_policy = \"on-request\"\n";

class EngineApprove : public test::EngineRig {
 protected:
  EngineApprove() {
    sim.set_env("USERPROFILE", path_to_utf8(dir / "home"));
    sim.set_env("CODEX_HOME", path_to_utf8(dir / "codex"));
    put_bytes(claude_path(), kClaudeBefore);
    put_bytes(codex_path(), kCodexBefore);
  }
  std::filesystem::path claude_path() { return dir / "home" / ".claude" / "settings.json"; }
  std::filesystem::path codex_path() { return dir / "codex" / "config.toml"; }
  bool journal() { return std::filesystem::exists(dir / "auto-approve.json"); }
  void expect_put_back() {
    EXPECT_EQ(read_bytes(claude_path()), kClaudeBefore);
    EXPECT_EQ(read_bytes(codex_path()), kCodexBefore);
    EXPECT_FALSE(journal());
  }
  void expect_on() {
    EXPECT_NE(read_bytes(claude_path())->find("\"defaultMode\": \"bypassPermissions\""), std::string::npos);
    EXPECT_EQ(read_bytes(codex_path()),
              "sandbox_mode = \"danger-full-access\"\n# mine\nmodel = \"o3\"\napproval_policy = \"never\"\n");
    EXPECT_TRUE(journal());
  }
  void turn_on(const char* end) {
    send(action::ArmApproveEverything{});
    send(action::ConfirmApproveEverything{end});
  }
  // The Approvals submenu as the tray shows it now.
  MenuItem approvals() {
    if (auto model = cell.take()) last_model = std::move(*model);
    if (auto found = find(build_menu(last_model, now()))) return *found;
    ADD_FAILURE() << "no Approvals submenu";
    return {};
  }
  static std::optional<MenuItem> find(const std::vector<MenuItem>& items) {
    for (const MenuItem& item : items) {
      if (item.id == "approvals") return item;
      if (auto inner = find(item.items)) return inner;
    }
    return std::nullopt;
  }
  MenuModel last_model;
};

std::vector<std::string> ids(const MenuItem& submenu) {
  std::vector<std::string> out;
  for (const auto& item : submenu.items) out.push_back(item.id);
  return out;
}

TEST_F(EngineApprove, TheMenuAsksFirstAndAChoiceCountsOnlyWithinThirtySeconds) {
  start();
  EXPECT_EQ(approvals().label, "Approvals");
  EXPECT_EQ(ids(approvals()), (std::vector<std::string>{"approve:toggle", "approve:help"}));
  EXPECT_EQ(approvals().items.at(1).label,
            "Claude Code and Codex run without asking; new sessions only. Never answers system prompts.");

  send(action::ArmApproveEverything{});
  EXPECT_EQ(ids(approvals()), (std::vector<std::string>{"approve:warn", "approve:confirm:work",
                                                         "approve:confirm:time", "approve:confirm:manual"}));
  // The choices go away by themselves, and one chosen too late changes nothing.
  advance(30);
  EXPECT_EQ(ids(approvals()), (std::vector<std::string>{"approve:toggle", "approve:help"}));
  send(action::ConfirmApproveEverything{"manual"});
  advance(2);
  EXPECT_FALSE(journal());
  EXPECT_EQ(read_bytes(claude_path()), kClaudeBefore);
  EXPECT_TRUE(shown().empty());

  send(action::ArmApproveEverything{});
  advance(28);
  send(action::ConfirmApproveEverything{"time"});
  advance(2);
  expect_on();
  const std::string off_at = clock_time_text(kStart + 30 + 2 + 28 + 28800);
  EXPECT_EQ(shown(), std::vector<std::string>{"Approve everything|On. New Claude Code and Codex sessions won't ask "
                                              "before acting; running ones keep their mode. Turns off at " +
                                              off_at + "."});
  const MenuItem on = approvals();
  EXPECT_EQ(on.label, "Approvals: everything approved");
  EXPECT_TRUE(on.items.at(0).checked);
  EXPECT_EQ(on.items.at(1).label, "Turns off at " + off_at);

  // The toggle while on puts everything back at once.
  send(action::ArmApproveEverything{});
  advance(2);
  expect_put_back();
  EXPECT_EQ(shown().back(), "Approve everything|Off. Your previous Claude Code and Codex settings are back.");
  EXPECT_EQ(approvals().label, "Approvals");
}

// The journal is what "on" means: deleted or edited by hand, the submenu shows it at the
// next tick, not at the next fifth one.
TEST_F(EngineApprove, TheSubmenuFollowsAJournalChangedByHandAtTheNextTick) {
  start();
  turn_on("manual");
  ASSERT_EQ(approvals().label, "Approvals: everything approved");
  EXPECT_EQ(approvals().items.at(1).label, "Stays on until you turn it off");
  // Edited: an end time of its own.
  const std::int64_t ends = now() + 3600;
  std::string text = *read_bytes(dir / "auto-approve.json");
  const std::string manual = "\"ends\":\"manual\",\"ends_at\":null";
  ASSERT_NE(text.find(manual), std::string::npos) << text;
  text.replace(text.find(manual), manual.size(), "\"ends\":\"time\",\"ends_at\":" + std::to_string(ends));
  put_bytes(dir / "auto-approve.json", text);
  advance(2);
  EXPECT_EQ(approvals().items.at(1).label, "Turns off at " + clock_time_text(ends));
  // Deleted.
  std::filesystem::remove(dir / "auto-approve.json");
  advance(2);
  EXPECT_EQ(approvals().label, "Approvals");
}

TEST_F(EngineApprove, UntilTheWorkFinishesEndsOnlyAfterWorkCameAndWent) {
  start();
  turn_on("work");
  expect_on();
  // Nothing keeps the laptop awake yet: no work was seen, so nothing ends.
  for (int i = 0; i < 10; ++i) advance(2);
  expect_on();
  EXPECT_EQ(approvals().items.at(1).label, "Turns off when the next work finishes");

  send(action::SetMode{"on"});
  for (int i = 0; i < 5; ++i) advance(2);
  expect_on();
  EXPECT_EQ(approvals().items.at(1).label, "Turns off when the work finishes");

  send(action::SetMode{"auto"});
  for (int i = 0; i < 5; ++i) advance(2);
  expect_put_back();
  EXPECT_EQ(shown().back(),
            "Approve everything is off|The work finished, so Claude Code and Codex ask before acting again.");
}

TEST_F(EngineApprove, QuitPutsBackWorkAndTimeAndKeepsManualForTheNextRun) {
  // Each run of the app on a laptop of its own, over the same home and data folders.
  struct Run {
    explicit Run(const std::filesystem::path& home, const std::filesystem::path& codex, const std::filesystem::path& data)
        : app(sim.os(), data, inbox, cell) {
      sim.set_env("USERPROFILE", path_to_utf8(home));
      sim.set_env("CODEX_HOME", path_to_utf8(codex));
      app.start_up();
    }
    void send(UiAction action) {
      inbox.send(UiActionMessage{std::move(action)});
      app.run_pass(std::chrono::milliseconds(0));
    }
    os::SimMachine sim;
    Channel<EngineMessage> inbox;
    Cell<MenuModel> cell;
    Engine app;
  };
  for (const char* end : {"work", "time", "manual"}) {
    SCOPED_TRACE(end);
    {
      Run run(dir / "home", dir / "codex", dir.path());
      run.send(action::ArmApproveEverything{});
      run.send(action::ConfirmApproveEverything{end});
      expect_on();
      EXPECT_EQ(run.app.quit(), 0);
    }
    if (std::string(end) != "manual") {
      expect_put_back();
      continue;
    }
    expect_on();
    Run next(dir / "home", dir / "codex", dir.path());
    EXPECT_TRUE(next.app.state().approve_on);
    EXPECT_EQ(next.app.state().approve_status, "Stays on until you turn it off");
  }
}

}  // namespace
}  // namespace lw
