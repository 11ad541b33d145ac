#include "menu/menu.h"

#include <gtest/gtest.h>

#include "common/formats.h"
#include "common/text.h"
#include "menu/click.h"
#include "menu/menu_support.h"

namespace lw {
namespace {

using test::child_ids;
using test::find_item;
using test::print_tree;

constexpr std::int64_t kNow = 1'700'000'000;

MenuModel busy_model() {
  MenuModel m;
  m.headline_title = "Keeps working";
  m.headline_detail = "Claude Code is working";
  m.battery_line = "80% · about 6 h with the lid closed";
  m.awake = true;
  m.sleep_now_offered = true;
  m.agents = {{"claude-code", "Claude Code", 0, "lidwarden", true, true, HookState::kWorking},
              {"codex", "Codex", 65, std::nullopt, false, false, HookState::kFinished}};
  m.holds = {{"h1", "Build", kNow + 3600}};
  m.watch_choices = {{"ollama", "Ollama", true}, {"blender", "Blender", false}};
  m.ntfy_topic = "lidwarden-abc";
  m.recent_sessions = {"Today 09:00 · 1 h closed"};
  m.wake_at = kNow + 7200;
  return m;
}

TEST(MenuTree, ShowsEveryEntryInOrder) {
  const std::string expected = R"(T head | Keeps working
T detail | Claude Code is working
-
C+ mode:auto | When Busy
C- mode:on | Always
C- mode:off | Off
S always | Always for…
  A for:60 | For 1 hour
  A for:180 | For 3 hours
  -
  A until:7 | Until 07:00
  A until:8 | Until 08:00
  A until:9 | Until 09:00
T battery | 80% · about 6 h with the lid closed
A sleepnow | Sleep Now
-
A phone:pair | Pair a Phone…
S apps | Apps and Agents
  S agent:claude-code | Claude Code · working
    C+ track:claude-code | Keeps the laptop awake
    T proj:claude-code | In lidwarden
  S agent:codex | Codex · finished 1 h 05 min ago · tracked only
    C- track:codex | Keeps the laptop awake
  T hold:h1 | Build · until )" + clock_time_text(kNow + 3600) + R"(
  A release | End this hold
  -
  S while | Also While These Run: 1
    T while:help | Stays awake while any of these is busy
    C+ watch:ollama | Ollama
    C- watch:blender | Blender
  S closed | While Closed: Balanced
    C- preset:longest | Max Battery: pause chat, mail and office apps, slow browsers
    C+ preset:balanced | Balanced: slow browsers and chat apps
    C- preset:speed | Full Speed: leave every app alone
    -
    C+ lowpower | Switch to power saver while closed
    A editconfig | Per-app rules… (appRules in the settings file, see docs/config.md)
  S quiet | Sleep: 5 min after work stops
    C- quiet:2 | 2 min after work stops
    C+ quiet:5 | 5 min after work stops
    C- quiet:10 | 10 min after work stops
    C- quiet:30 | 30 min after work stops
    C- quiet:never | Not while an agent is open
S settings | Settings
  S floor | Battery Limit: 15%
    C- floor:0 | No limit
    C- floor:10 | Stop at 10%
    C+ floor:15 | Stop at 15%
    C- floor:20 | Stop at 20%
    C- floor:30 | Stop at 30%
    C- floor:50 | Stop at 50%
  -
  C+ notify | Notify when an agent goes idle
  C- onlyac | Only stay awake on the charger
  C+ heat | Heat guard: sleep if it gets too hot
  C+ claudeapp | Count the Claude app as an agent
  C- login | Open at login
  -
  A ntfy:open | Phone alerts: lidwarden-abc
  A ntfy:off | Turn off phone alerts
  S phones | Phones
    A phone:pair#2 | Pair a Phone…
  -
  S waking | Waking Up
    T checkin:help | While asleep with the lid shut, check for a wake from the phone
    C+ checkin:0 | Never
    C- checkin:15 | Every 15 min
    C- checkin:30 | Every 30 min
    C- checkin:60 | Every hour
    -
    T wakeat:info | Wakes at )" + clock_time_text(kNow + 7200) + R"(
    A wakeat:off | Cancel the scheduled wake
  S approvals | Approvals
    C- approve:toggle | Approve everything automatically (risky)
    T approve:help | Claude Code and Codex run without asking; new sessions only. Never answers system prompts.
  -
  A editconfig#2 | Edit settings file…
  A openfolder | Open Lidwarden folder
  S recent | Recent
    T recent:0 | Today 09:00 · 1 h closed
-
A quit | Quit Lidwarden
)";
  EXPECT_EQ(print_tree(build_menu(busy_model(), kNow)), expected);
}

TEST(MenuTree, ShowsTheQuietStateOfAnIdleLaptop) {
  MenuModel m;
  m.headline_title = "Sleeps normally";
  m.headline_detail = "Lidwarden is off";
  m.mode = Mode::kOff;
  m.preset = Preset::kSpeed;
  m.snoozed = true;
  m.sleep_when_done = false;
  m.battery_floor = 0;
  m.check_in_minutes = 30;
  m.approve_on = true;
  m.approve_status = "On until the work finishes";
  m.unrestored = {"chrome (pid 41, slowed)", "slack (pid 7, paused)"};
  const auto tree = build_menu(m, kNow);
  const std::string text = print_tree(tree);
  for (const char* line : {"C+ mode:off | Off\n", "T snoozed | Letting it sleep until the lid opens\n",
                           "T unrestored | Couldn't put back: chrome (pid 41, slowed), slack (pid 7, paused)\n",
                           "A retry | Try again\n", "  T noagents | No agents running\n",
                           "    T while:none | Busy apps show up here to pick from\n",
                           "  S while | Also While These Run\n", "  S closed | While Closed: Full Speed\n",
                           "  S quiet | Sleep: when agents close\n",
                           "    C+ quiet:never | Not while an agent is open\n",
                           "  S floor | Battery Limit: none\n", "    C+ floor:0 | No limit\n",
                           "    C+ checkin:30 | Every 30 min\n", "    A wakeat:7 | Wake at 07:00 tomorrow\n",
                           "  S approvals | Approvals: everything approved\n", "    C+ approve:toggle | ",
                           "    T approve:help | On until the work finishes\n", "  A ntfy:on | Phone alerts (ntfy)…\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  for (const char* id : {"battery", "sleepnow", "heat", "release", "recent", "override", "ntfy:open", "wakeat:off"}) {
    EXPECT_EQ(find_item(tree, id), nullptr) << id;
  }
  EXPECT_EQ(child_ids(tree, "quiet"), (std::vector<std::string>{"quiet:2", "quiet:5", "quiet:10", "quiet:30", "quiet:never"}));
}

TEST(MenuTree, AgentRowsSayWhatEachAgentDoes) {
  const struct {
    AgentRow row;
    const char* label;
  } cases[] = {
      {{"a", "Codex", 0, std::nullopt, true, true, HookState::kWaiting}, "Codex · waiting for you"},
      {{"a", "Codex", 0, std::nullopt, true, true, std::nullopt}, "Codex · working"},
      {{"a", "Codex", 0, std::nullopt, false, true, HookState::kFinished}, "Codex · finished"},
      {{"a", "Codex", std::nullopt, std::nullopt, false, true, HookState::kFinished}, "Codex · finished"},
      {{"a", "Codex", 3, std::nullopt, false, true, HookState::kFinished}, "Codex · finished 3 min ago"},
      {{"a", "Codex", std::nullopt, std::nullopt, false, true, std::nullopt}, "Codex · idle"},
      {{"a", "Codex", 0, std::nullopt, false, true, HookState::kWaiting}, "Codex · idle"},
      {{"a", "Codex", 120, std::nullopt, false, true, HookState::kIdle}, "Codex · idle 2 h"},
      {{"a", "Codex", 1, std::nullopt, true, false, std::nullopt}, "Codex · working · tracked only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MenuModel m;
    m.agents = {c.row};
    const auto tree = build_menu(m, kNow);
    const MenuItem* row = find_item(tree, "agent:a");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->label, c.label);
  }
}

TEST(MenuTree, PairingShowsOnceWithPhonesAndTwiceWithout) {
  const std::int64_t noon = next_local_time(kNow, 12, 0);
  MenuModel none;
  const auto bare = build_menu(none, noon);
  ASSERT_NE(find_item(bare, "phone:pair"), nullptr);
  EXPECT_EQ(child_ids(bare, "phones"), (std::vector<std::string>{"phone:pair#2"}));
  for (const char* id : {"phone:pair", "phone:pair#2"}) {
    const auto click = parse_click(id);
    ASSERT_TRUE(click && std::holds_alternative<UiAction>(*click)) << id;
    EXPECT_TRUE(std::holds_alternative<action::PairPhone>(std::get<UiAction>(*click))) << id;
  }

  MenuModel two;
  two.phones = {{"p1", "Pixel", noon - 3600}, {"p2", "iPhone", std::nullopt}};
  two.relay_status = "Can't reach the relay";
  two.phone_control_on = true;
  std::string text = print_tree(build_menu(two, noon));
  const std::string expected = "  S phones | Phones\n"
                               "    S phonerow:p1 | Pixel · used Today " + clock_time_text(noon - 3600) + "\n"
                               "      A phone:show:p1 | Show Pairing Code…\n"
                               "      A phone:revoke:p1 | Revoke this phone\n"
                               "    S phonerow:p2 | iPhone · not used yet\n"
                               "      A phone:show:p2 | Show Pairing Code…\n"
                               "      A phone:revoke:p2 | Revoke this phone\n"
                               "    A phone:pair | Pair Another Phone…\n"
                               "    -\n"
                               "    T phone:status | Can't reach the relay\n"
                               "    A phone:off | Turn off phone control\n"
                               "    A phone:revokeall | Revoke all phones\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_EQ(text.find("phone:pair#"), std::string::npos);

  MenuModel one;
  one.phones = {{"p1", "Pixel", std::nullopt}};
  EXPECT_EQ(child_ids(build_menu(one, noon), "phones"),
            (std::vector<std::string>{"phonerow:p1", "phone:pair", "-", "phone:on"}));
}

TEST(MenuTree, LastUseCountsLocalCalendarDays) {
  const std::int64_t noon = next_local_time(kNow, 12, 0);
  const struct {
    std::int64_t at;
    std::string text;
  } cases[] = {
      {noon - 3600, "Today " + clock_time_text(noon - 3600)},
      {noon - 86400, "Yesterday " + clock_time_text(noon - 86400)},
      {noon - 3 * 86400, "3 days ago"},
      {noon + 86400, clock_time_text(noon + 86400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(relative_day(c.at, noon), c.text);
  }
}

TEST(MenuTree, WarningsWrapUnder59Characters) {
  const std::string a56(56, 'a');
  const std::string a57(57, 'a');
  const std::string long_word(70, 'y');
  std::string e56;
  for (int i = 0; i < 56; ++i) e56 += "é";
  const struct {
    std::string text;
    std::vector<std::string> rows;
  } cases[] = {
      {a56 + " b", {a56 + " b"}},
      {a57 + " b", {a57, "b"}},
      {e56 + " b", {e56 + " b"}},  // counted in characters, not bytes
      {"x " + long_word + " z", {"x", long_word, "z"}},
      {"  spaced \t out\n", {"spaced out"}},
      {" \n ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap_words(c.text), c.rows);
  }

  MenuModel m;
  m.warning = "The safety watchdog isn't installed, so a crash wouldn't be cleaned up automatically. Run "
              "`lidwarden install`. Until then Lidwarden puts things back itself when it quits.";
  ASSERT_GE(m.warning->size(), 150u);
  const auto tree = build_menu(m, kNow);
  std::string joined;
  int rows = 0;
  for (; const MenuItem* row = find_item(tree, "warn:" + std::to_string(rows)); ++rows) {
    EXPECT_EQ(row->kind, MenuItem::Kind::kText);
    EXPECT_LE(utf8_decode(row->label).size(), 58u) << row->label;
    joined += (rows == 0 ? "" : " ") + row->label;
  }
  EXPECT_GE(rows, 3);
  EXPECT_EQ(joined, *m.warning);
  // The rows sit right after the headline block and before the separator.
  EXPECT_EQ(tree[7].id, "warn:0");
}

TEST(MenuTree, UnlistedQuietTimesAndFloorsGetAnEntryOfTheirOwn) {
  MenuModel m;
  m.quiet_minutes = 7;
  m.battery_floor = 25;
  m.below_limit_offered = true;
  const auto tree = build_menu(m, kNow);
  EXPECT_EQ(child_ids(tree, "quiet"),
            (std::vector<std::string>{"quiet:2", "quiet:5", "quiet:10", "quiet:30", "quiet:7", "quiet:never"}));
  const MenuItem* seven = find_item(tree, "quiet:7");
  EXPECT_EQ(seven->label, "7 min after work stops");
  EXPECT_TRUE(seven->checked);
  EXPECT_FALSE(find_item(tree, "quiet:5")->checked);
  EXPECT_EQ(find_item(tree, "quiet")->label, "Sleep: 7 min after work stops");

  EXPECT_EQ(child_ids(tree, "floor"), (std::vector<std::string>{"floor:0", "floor:10", "floor:15", "floor:20",
                                                                 "floor:30", "floor:50", "floor:25", "-", "override"}));
  EXPECT_EQ(find_item(tree, "floor:25")->label, "Stop at 25%");
  EXPECT_TRUE(find_item(tree, "floor:25")->checked);
  EXPECT_EQ(find_item(tree, "floor")->label, "Battery Limit: 25%");
  EXPECT_EQ(find_item(tree, "override")->label, "Keep going below the limit this time");
}

TEST(MenuTree, TheHeatGuardIsOfferedOnlyWhileAwake) {
  MenuModel m;
  m.heat_guard = false;
  EXPECT_EQ(find_item(build_menu(m, kNow), "heat"), nullptr);
  m.awake = true;
  const auto tree = build_menu(m, kNow);
  ASSERT_NE(find_item(tree, "heat"), nullptr);
  EXPECT_FALSE(find_item(tree, "heat")->checked);
  EXPECT_EQ(child_ids(tree, "settings")[4], "heat");
}

TEST(MenuTree, ApprovalConfirmationReplacesTheToggle) {
  MenuModel m;
  m.approve_confirm_pending = true;
  EXPECT_EQ(child_ids(build_menu(m, kNow), "approvals"),
            (std::vector<std::string>{"approve:warn", "approve:confirm:work", "approve:confirm:time",
                                      "approve:confirm:manual"}));
}

void expect_clicks_match_kinds(const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (item.kind == MenuItem::Kind::kSeparator) continue;
    const bool clickable = item.kind == MenuItem::Kind::kAction || item.kind == MenuItem::Kind::kCheck;
    EXPECT_EQ(parse_click(item.id).has_value(), clickable) << item.id;
    expect_clicks_match_kinds(item.items);
  }
}

TEST(MenuTree, EveryEntryParsesAndNoRowDoesAnything) {
  MenuModel m = busy_model();
  m.phones = {{"0123456789abcdef", "Pixel", kNow}, {"p2", "iPhone", std::nullopt}};
  m.relay_status = "Connected";
  m.warning = "Lid action changed";
  m.unrestored = {"chrome (pid 41, slowed)"};
  m.snoozed = true;
  m.quiet_minutes = 7;
  m.battery_floor = 25;
  m.below_limit_offered = true;
  expect_clicks_match_kinds(build_menu(m, kNow));
  m.approve_confirm_pending = true;
  m.ntfy_topic.clear();
  m.wake_at.reset();
  expect_clicks_match_kinds(build_menu(m, kNow));
}

TEST(MenuSignature, NamesKindsAndIdsOnly) {
  using Kind = MenuItem::Kind;
  const MenuItem separator{Kind::kSeparator, "", "", false, {}};
  const std::vector<MenuItem> tree{
      {Kind::kText, "head", "Keeps working", false, {}},
      separator,
      {Kind::kCheck, "mode:auto", "When Busy", true, {}},
      {Kind::kSubmenu, "always", "Always for…", false, {{Kind::kAction, "for:60", "For 1 hour", false, {}}, separator}},
      {Kind::kAction, "quit", "Quit Lidwarden", false, {}},
  };
  EXPECT_EQ(menu_signature(tree), "t:head;-;c:mode:auto;s:always[t:for:60;-;];t:quit;");

  MenuModel m = busy_model();
  const std::string before = menu_signature(build_menu(m, kNow));
  m.headline_detail = "Codex is working";
  m.mode = Mode::kOff;
  m.agents[0].working = false;
  EXPECT_EQ(menu_signature(build_menu(m, kNow)), before);
  m.agents.pop_back();
  EXPECT_NE(menu_signature(build_menu(m, kNow)), before);
}

}  // namespace
}  // namespace lw
