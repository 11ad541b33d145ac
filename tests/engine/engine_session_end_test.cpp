// The end of the Windows session with apps paused and slowed under a shut lid, and the
// lock when the lid closes, as the simulated laptop shows them: it ends the session the
// way Windows does (this program asked first, then the other apps, of which a suspended
// one cannot answer) and records the lock.
#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "common/json_file.h"
#include "engine/session_end.h"
#include "power/session_lock.h"
#include "support/engine_rig.h"
#include "throttle/touched.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kSlack = 500, kChrome = 501;
constexpr const char* kLeft = "32/null/0";
constexpr const char* kSlowed = "64/true/0";
constexpr const char* kPaused = "32/null/1";

class EngineSessionEnd : public test::EngineRig {
 protected:
  EngineSessionEnd() {
    for (const auto& [pid, name] : {std::pair{kSlack, "slack.exe"}, std::pair{kChrome, "chrome.exe"}}) {
      os::SimProcess p;
      p.pid = pid;
      p.parent = 1000;
      p.name = name;
      p.path = std::string("C:\\Apps\\") + name;
      sim.add_process(p);
    }
  }
  // "priority/throttling/suspends" of a listed process.
  std::string process(std::uint32_t pid) {
    const OrderedJson m = sim.snapshot();
    for (const auto& p : m["processes"]) {
      if (p["pid"] == pid) {
        return p["priority_class"].dump() + "/" + p["power_throttling"].dump() + "/" + p["suspend_count"].dump();
      }
    }
    return "missing";
  }
  std::string lid_action() {
    const OrderedJson m = sim.snapshot();
    const auto& s = m["power"]["plans"][0]["settings"]["lid_close_action"];
    return "[" + s["ac"].dump() + "," + s["dc"].dump() + "]";
  }
  // Slack paused and Chrome slowed with the lid shut and the laptop kept awake.
  void throttled() {
    start();
    send(action::SetPreset{"max_battery"});
    send(action::SetMode{"always"});
    sim.set_lid_closed(true);
    advance(2);
    ASSERT_EQ(process(kSlack), kPaused);
    ASSERT_EQ(process(kChrome), kSlowed);
    ASSERT_EQ(lid_action(), "[0,0]");
  }
  // Sets `switches` in "session" with "ending", and lets the engine answer the power window
  // until the machine is done with the end; false when it never was. The answer is what
  // run_pass returned last (true: the engine quit).
  bool end_session(std::initializer_list<const char*> switches, bool& quit) {
    sim.change([&](OrderedJson& m) {
      for (const char* name : switches) m["session"][name] = true;
      m["session"]["ending"] = true;
    });
    quit = false;
    for (int i = 0; i < 4000; ++i) {
      if (!quit) quit = engine.run_pass(1ms);
      if (!sim.snapshot()["session"]["ending"].get<bool>()) return true;
    }
    return false;
  }
  OrderedJson session() { return sim.snapshot()["session"]; }
};

struct EndCase {
  const char* what;
  bool cancelled;
  const char* lid_after;    // the power settings: back once the session really ends
  const char* slack_later;  // at the next tick
};

class EachEnd : public EngineSessionEnd, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EachEnd, ThePausedAndSlowedAppsRunAgainBeforeTheOtherAppsAreAsked) {
  const EndCase& c = GetParam();
  throttled();
  bool quit = false;
  ASSERT_TRUE(end_session(c.cancelled ? std::initializer_list<const char*>{"end_cancelled"}
                                      : std::initializer_list<const char*>{},
                          quit));
  EXPECT_FALSE(quit);
  EXPECT_EQ(session()["preventing_end"], OrderedJson::array());
  EXPECT_EQ(process(kSlack), kLeft);
  EXPECT_EQ(process(kChrome), kLeft);
  EXPECT_FALSE(std::filesystem::exists(dir / kTouchedFile));
  EXPECT_EQ(lid_action(), c.lid_after);
  // While the session ends nothing is paused again; called off, the lid is still shut.
  advance(2);
  EXPECT_EQ(process(kSlack), c.slack_later);
  // Nor does the lid guard take back what the session's end gave back.
  for (int i = 0; i < 15; ++i) advance(2);
  EXPECT_EQ(lid_action(), c.lid_after);
}

INSTANTIATE_TEST_SUITE_P(Ends, EachEnd,
                         ::testing::Values(EndCase{"TheSessionEnds", false, "[1,1]", kLeft},
                                           EndCase{"AnotherProgramCallsItOff", true, "[0,0]", kPaused}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(EngineSessionEnd, AnEngineThatDoesNotAnswerInTimeLeavesThePutBackToTheWindowsThread) {
  throttled();
  const auto recorded = read_file(dir / kTouchedFile);
  ASSERT_TRUE(recorded);
  // Nobody runs the engine's passes meanwhile: it is stuck.
  session_end_handler(sim.os(), dir.path(), inbox, 20ms)(os::SessionEnd::kQuery);
  EXPECT_EQ(process(kSlack), kLeft);
  EXPECT_EQ(process(kChrome), kLeft);
  EXPECT_EQ(read_file(dir / kTouchedFile), recorded);  // the engine's file, left to it
  // Once the engine gets to it, its own list goes back (nothing left to change) and stays so.
  engine.run_pass(0ms);
  EXPECT_TRUE(st().session_ending);
  EXPECT_FALSE(std::filesystem::exists(dir / kTouchedFile));
  advance(2);
  EXPECT_EQ(process(kSlack), kLeft);
  EXPECT_EQ(process(kChrome), kLeft);
}

TEST_F(EngineSessionEnd, AnInstallersRequestToCloseQuitsAndPutsEverythingBack) {
  throttled();
  bool quit = false;
  ASSERT_TRUE(end_session({"close_app"}, quit));
  for (int i = 0; i < 100 && !quit; ++i) quit = engine.run_pass(1ms);
  EXPECT_TRUE(quit);
  EXPECT_EQ(process(kSlack), kLeft);
  EXPECT_EQ(process(kChrome), kLeft);
  EXPECT_EQ(lid_action(), "[1,1]");
  EXPECT_FALSE(std::filesystem::exists(dir / "restore.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "hold"));
}

struct LockCase {
  const char* what;
  std::array<int, 2> lid_before;  // the person's own lid action, AC and DC
  bool awake = true;
  bool refused = false;           // a policy disables locking
  bool locked_before = false;     // the person locked it before closing the lid
  bool external_display = false;
  bool locked_after = false;
  bool told = false;              // the notification that it could not lock
};

class EachLock : public EngineSessionEnd, public ::testing::WithParamInterface<LockCase> {};

TEST_P(EachLock, ClosingTheLidWhileKeptAwakeLocksUnlessItNeverLocked) {
  const LockCase& c = GetParam();
  sim.change([&](OrderedJson& m) {
    m["power"]["plans"][0]["settings"]["lid_close_action"] = {{"ac", c.lid_before[0]}, {"dc", c.lid_before[1]}};
    m["session"]["lock_fails"] = c.refused;
    m["session"]["locked"] = c.locked_before;
    if (c.external_display) m["displays"]["active"].push_back({{"name", "Monitor"}, {"output", "hdmi"}});
  });
  start();
  if (c.awake) send(action::SetMode{"always"});
  sim.set_lid_closed(true);
  advance(2);
  EXPECT_EQ(session()["locked"], c.locked_after);
  bool told = false;
  for (const auto& line : shown()) told = told || line.starts_with(std::string(kLockFailedTitle) + "|");
  EXPECT_EQ(told, c.told);
  // Once per closing of the lid: signed in again (from afar) with the lid still shut, the
  // next ticks leave the session open.
  sim.change([](OrderedJson& m) { m["session"]["locked"] = false; });
  advance(2);
  EXPECT_EQ(session()["locked"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Lids, EachLock,
    ::testing::Values(LockCase{"ItSleptOnLidClose", {1, 1}, true, false, false, false, true, false},
                      LockCase{"ItDidNothingAlready", {0, 0}, true, false, false, false, false, false},
                      LockCase{"ItDidNothingOnTheChargerOnly", {0, 1}, true, false, false, false, true, false},
                      LockCase{"NothingKeepsItAwake", {1, 1}, false, false, false, false, false, false},
                      LockCase{"APolicyRefusesTheLock", {1, 1}, true, true, false, false, false, true},
                      LockCase{"ThePersonLockedItFirst", {1, 1}, true, true, true, false, true, false},
                      LockCase{"ShutOnADeskWithAMonitor", {1, 1}, true, false, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace lw
