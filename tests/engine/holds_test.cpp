#include "engine/holds.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "support/mutate.h"

#include "os/sim/sim_machine.h"

namespace lw {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

class Holds : public ::testing::Test {
 protected:
  Hold make(std::optional<double> minutes, std::string_view reason = "r") {
    return std::get<Hold>(make_hold(reason, minutes, std::nullopt, kNow, {}, sim.os().processes));
  }
  os::SimMachine sim;
};

TEST_F(Holds, MinutesThatAreNotAPositiveNumberGiveNoTimeLimit) {
  for (const std::optional<double> minutes :
       {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-5.0),
        std::optional<double>(std::numeric_limits<double>::infinity()), std::optional<double>(std::nan(""))}) {
    EXPECT_FALSE(make(minutes).until);
  }
  EXPECT_EQ(make(1.5).until, kNow + 90);
  EXPECT_EQ(make(0.01).until, kNow);  // 0.6 s, cut to whole seconds
  EXPECT_EQ(make(20000.0).until, kNow + 10080 * 60);
  EXPECT_EQ(make(1e300).until, kNow + 10080 * 60);
}

std::string hex8(std::uint64_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value & 0xFFFFFFFFu));
  return text;
}

TEST_F(Holds, IdMixesPidTimeAndCountIntoEightHexDigits) {
  const auto pid = static_cast<std::uint64_t>(sim.os().processes.own_pid());
  std::vector<Hold> existing;
  for (const std::size_t count : {0u, 3u}) {
    existing.resize(count);
    const auto hold = std::get<Hold>(make_hold("r", std::nullopt, std::nullopt, kNow, existing, sim.os().processes));
    EXPECT_EQ(hold.id, hex8((pid << 17) ^ kNow ^ (count * 7919)));
    EXPECT_EQ(hold.created, kNow);
  }
}

TEST_F(Holds, AnIdAlreadyInUseIsNeverGivenTwice) {
  // Made, ended and made again within one second: the count and so the mix repeat.
  const auto pid = static_cast<std::uint64_t>(sim.os().processes.own_pid());
  const std::string first = hex8((pid << 17) ^ kNow ^ 7919);
  std::vector<Hold> existing(1);
  existing[0].id = first;
  const auto again = std::get<Hold>(make_hold("r", std::nullopt, std::nullopt, kNow, existing, sim.os().processes));
  EXPECT_EQ(again.id, hex8(((pid << 17) ^ kNow ^ 7919) + 1));
}

TEST_F(Holds, ReasonKeepsItsFirst80Characters) {
  std::string reason;
  for (int i = 0; i < 100; ++i) reason += "\xc3\xa9";  // é, two bytes each
  const Hold hold = make(std::nullopt, reason);
  EXPECT_EQ(hold.reason, reason.substr(0, 160));
}

TEST_F(Holds, InForceUntilThePassingSecondAndWhileItsProcessLives) {
  Hold timed = make(1.0);
  EXPECT_TRUE(in_force(timed, kNow + 60, sim.os().processes));
  EXPECT_FALSE(in_force(timed, kNow + 61, sim.os().processes));

  os::SimProcess job;
  job.pid = 8100;
  job.name = "make.exe";
  job.start = 133'444'216'000'000'000;
  sim.add_process(job);
  const auto bound = std::get<Hold>(make_hold("b", std::nullopt, 8100u, kNow, {}, sim.os().processes));
  EXPECT_EQ(bound.pid_start, job.start);
  EXPECT_TRUE(in_force(bound, kNow, sim.os().processes));
  Hold no_start = bound;
  no_start.pid_start.reset();
  EXPECT_FALSE(in_force(no_start, kNow, sim.os().processes));
  sim.set_exited(8100);
  job.start += 1;  // the pid reused by a later process
  sim.add_process(job);
  EXPECT_FALSE(in_force(bound, kNow, sim.os().processes));
  EXPECT_EQ(std::get<std::string>(make_hold("x", std::nullopt, 9999u, kNow, {}, sim.os().processes)),
            "process 9999 isn't running");
}

TEST(RuntimeFile, ExactFormAndTheAcceptedShapes) {
  const std::vector<Hold> holds = {
      Hold{"0a1b2c3d", "Deploying", 1700000600, std::nullopt, std::nullopt, 1700000000},
      Hold{"00000001", "build", std::nullopt, 4242, 133444216000000000, 1700000001}};
  const std::string text = runtime_text(holds);
  EXPECT_EQ(text,
            "{\n  \"holds\": [\n    {\n      \"id\": \"0a1b2c3d\",\n      \"reason\": \"Deploying\",\n"
            "      \"until\": 1700000600,\n      \"pid\": null,\n      \"pid_start\": null,\n"
            "      \"created\": 1700000000\n    },\n    {\n      \"id\": \"00000001\",\n"
            "      \"reason\": \"build\",\n      \"until\": null,\n      \"pid\": 4242,\n"
            "      \"pid_start\": 133444216000000000,\n      \"created\": 1700000001\n    }\n  ]\n}");
  EXPECT_EQ(read_runtime(text), holds);
  EXPECT_EQ(read_runtime(R"({"holds":[["0a1b2c3d","Deploying",1700000600,null,null,1700000000]]})"),
            std::vector<Hold>{holds[0]});
  EXPECT_EQ(read_runtime(R"({"holds":[{"id":"1","reason":"r","created":5}]})"),
            (std::vector<Hold>{Hold{"1", "r", std::nullopt, std::nullopt, std::nullopt, 5}}));
  EXPECT_TRUE(read_runtime("{}").empty());

  // One hold without "created" (or "id", or "reason") and there are no holds at all.
  for (const char* bad : {R"({"holds":[{"id":"1","reason":"r","created":5},{"id":"2","reason":"r"}]})",
                          R"({"holds":[{"reason":"r","created":5}]})", R"({"holds":[{"id":"1","created":5}]})",
                          R"({"holds":[{"id":1,"reason":"r","created":5}]})", "[", "null", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(read_runtime(bad).empty());
  }
}

TEST(RuntimeFile, FuzzedFilesNeverCrash) {
  const std::string base = runtime_text({Hold{"0a1b2c3d", "Deploying", 1700000600, 7, 8, 1700000000}});
  std::mt19937 rng(11);
  const std::string pieces[] = {"null", "-1", "1e400", "18446744073709551616", "4294967296", "\"x\"", "[]",
                                "{}", "true", "0.5", "-0", "[[[[", "\xff"};
  for (int i = 0; i < 3000; ++i) {
    const std::string text = test::mutated(base, rng, pieces);
    for (const Hold& hold : read_runtime(text)) {
      // What is read writes back and reads again the same.
      EXPECT_EQ(read_runtime(runtime_text({hold})), std::vector<Hold>{hold}) << text;
    }
  }
}

}  // namespace
}  // namespace lw
