/*
 * Checks how a heartbeat text is judged alive and how it is written. A text of three numbers
 * (time, pid, process start) is checked against the simulated process list as well as the clock,
 * while shorter texts go by age alone and with a tighter limit. The current time is passed in, so
 * the ages are exact.
 */
#include "power/markers.h"

#include <gtest/gtest.h>

#include "os/sim/sim_machine.h"

namespace lw {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

TEST(Heartbeat, AlivenessFollowsTheWriterAndTheAge) {
  os::SimMachine sim;
  sim.change([](OrderedJson& m) {
    m["processes"] = OrderedJson::array();
    m["processes"].push_back({{"pid", 4000}, {"start", 133'000'000'000'000'000ULL}});
    m["processes"].push_back({{"pid", 4001}, {"start", 133'000'000'000'000'001ULL}, {"exited", true}});
  });
  const std::string live = " 4000 133000000000000000";
  // Builds the time field from an age in seconds; a negative age such as -30 gives a time ahead of
  // kNow.
  const auto at = [](std::int64_t age) { return std::to_string(kNow - age); };
  // With a matching running writer the limit is 900 s: 899 is alive, 900 is not. A lone number is
  // alive at 80 s and no longer at 90 s. A reused pid fails because its start differs.
  const struct {
    const char* label;
    std::optional<std::string> text;
    bool alive;
  } cases[] = {
      {"live writer 10 min ago", at(600) + live, true},
      {"live writer just under 15 min", at(899) + live, true},
      {"live writer 15 min ago", at(900) + live, false},
      {"live writer 16 min ago", at(960) + live, false},
      {"written in the future", at(-30) + live, true},
      {"same pid, other start", at(5) + " 4000 133000000000000009", false},
      {"ended writer", at(5) + " 4001 133000000000000001", false},
      {"pid not running anywhere", at(5) + " 4294967294 5", false},
      {"start 0", at(5) + " 4000 0", false},
      {"pid beyond 32 bits", at(5) + " 4294967296 133000000000000000", false},
      {"non-numeric pid", at(5) + " x 133000000000000000", false},
      {"single number, 80 s", at(80), true},
      {"single number, 90 s", at(90), false},
      {"two words, 10 s", at(10) + " 4000", true},
      {"four words, 100 s", at(100) + live + " 1", false},
      {"plus sign allowed", std::string("+") + at(10), true},
      {"minus sign refused", std::string("-") + at(10), false},
      {"leading junk", std::string("x") + at(10), false},
      {"empty file", std::string(""), false},
      {"no file", std::nullopt, false},
      {"line end tolerated", at(5) + live + "\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(heartbeat_alive(c.text, kNow, sim.os().processes), c.alive);
  }
}

TEST(Heartbeat, TextIsThreeNumbersWithSingleSpaces) {
  EXPECT_EQ(heartbeat_text(1700000000, 4242, 133444555666777888ULL), "1700000000 4242 133444555666777888");
  // A start of 0 is still written as a third number, though the reader does not accept it as a
  // live writer.
  EXPECT_EQ(heartbeat_text(1700000000, 4242, 0), "1700000000 4242 0");
}

}  // namespace
}  // namespace lw
