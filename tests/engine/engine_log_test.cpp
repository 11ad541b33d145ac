// The log after a night with the lid shut, as the person would send it with a bug report:
// the night's events in the order they happened.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/formats.h"
#include "common/json_file.h"
#include "engine/commands/dispatch.h"
#include "log/event_log.h"
#include "support/engine_rig.h"

namespace lw {
namespace {

class EngineLog : public test::EngineRig {
 protected:
  EngineLog() {
    os::SimProcess slack;
    slack.pid = 500;
    slack.parent = 1000;
    slack.name = "slack.exe";
    slack.path = "C:\\Apps\\slack.exe";
    sim.add_process(slack);
  }
  // The lines without their times, after checking that the times run on the laptop's
  // clock and never backwards.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    const std::string text = read_file(dir / kLogFile).value_or("");
    std::string previous;
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
      const std::string line = text.substr(from, end - from);
      from = end + 1;
      const std::string time = line.substr(0, 19);
      EXPECT_GE(time, previous) << line;
      EXPECT_GE(time, local_moment_text(kStart)) << line;
      previous = time;
      out.push_back(line.substr(21));
    }
    return out;
  }
};

TEST_F(EngineLog, TheLinesTellTheNightInOrder) {
  start();
  const Json held = run_command(engine, "hold", Json{{"reason", "Night build"}, {"minutes", 1}});
  ASSERT_EQ(held["ok"], true);
  const std::string id = held["hold"]["id"];
  const std::string until = clock_time_text(held["hold"]["until"].get<std::int64_t>());
  sim.set_lid_closed(true);
  for (int i = 0; i < 35; ++i) advance(2);  // the hold runs out, and the laptop is let go
  sim.advance_seconds(8 * 3600);           // asleep until the morning
  engine.run_pass(std::chrono::milliseconds(0));
  sim.set_lid_closed(false);
  advance(2);
  engine.quit();
  EXPECT_EQ(events(), (std::vector<std::string>{
                          fmt::format("Lidwarden 0.1.0 started (process {})", sim.os().processes.own_pid()),
                          fmt::format("Added the hold {}: Night build, until {}", id, until),
                          "Asked the system to keep the laptop awake: \"Lidwarden: Night build\"",
                          "Changed the lid-close action (Balanced): plugged in Sleep -> Do nothing, on battery Sleep -> "
                          "Do nothing",
                          "Keeping the laptop awake: Night build",
                          "Changed processor boost on battery (Balanced): 2 -> 0",
                          "Changed the power mode on battery: Balanced -> Best power efficiency",
                          "Slowed slack (process 500)",
                          fmt::format("The hold {} ended (its time was up)", id),
                          "Stopped keeping the laptop awake",
                          "Put back the priority of slack (process 500)",
                          "Put back processor boost on battery (Balanced): 0 -> 2",
                          "Put back the power mode on battery: Best power efficiency -> Balanced",
                          "Ended the keep-awake request \"Lidwarden: Night build\"",
                          "Put back the lid-close action (Balanced): plugged in Do nothing -> Sleep, on battery Do "
                          "nothing -> Sleep",
                          "Asked the laptop to sleep",
                          "The laptop woke after 8 h",
                          "Told: While the lid was closed: Night build \xc2\xb7 Ran 1 min, then slept \xc2\xb7 used 0%",
                          "Quitting: putting back what Lidwarden changed",
                          "Lidwarden stopped",
                      }));
}

}  // namespace
}  // namespace lw
