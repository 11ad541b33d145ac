// "busy_percent": a simulated process that keeps working while nobody edits the file.
#include <gtest/gtest.h>

#include "os/sim/sim_machine.h"

namespace lw::os {
namespace {

constexpr std::uint32_t kPid = 7000;

class SimBusy : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.change([](OrderedJson& doc) { doc["clock"]["fixed_unix"] = 1700000000; });
    add(1'000'000'000, 50);
  }
  void add(std::uint64_t cpu_ns, double busy, FileTime start = 133444216000000000ULL) {
    SimProcess p;
    p.pid = kPid;
    p.parent = 4012;
    p.name = "claude.exe";
    p.start = start;
    p.cpu_ns = cpu_ns;
    machine.add_process(p);
    machine.change([busy](OrderedJson& doc) { doc["processes"].back()["busy_percent"] = busy; });
  }
  void set_busy(const OrderedJson& busy) {
    machine.change([&busy](OrderedJson& doc) {
      for (auto& p : doc["processes"]) {
        if (p["pid"] == kPid && !p["exited"].get<bool>()) p["busy_percent"] = busy;
      }
    });
  }
  std::optional<std::uint64_t> cpu() {
    for (const auto& p : machine.os().processes.snapshot()) {
      if (p.pid == kPid) return p.cpu_time_ns;
    }
    return std::nullopt;
  }

  SimMachine machine;
};

TEST_F(SimBusy, CpuTimeGrowsWithTheSimulatedClockAndNeverGoesBack) {
  EXPECT_EQ(cpu(), 1'000'000'000u);  // first seen busy: counting starts now
  machine.advance_seconds(4);
  EXPECT_EQ(cpu(), 3'000'000'000u);  // half a processor for 4 s
  EXPECT_EQ(cpu(), 3'000'000'000u);  // a second look at the same moment adds nothing

  set_busy(0);
  machine.advance_seconds(10);
  EXPECT_EQ(cpu(), 3'000'000'000u);  // idle: what it used stays used

  set_busy(200);
  machine.advance_seconds(-5);
  EXPECT_EQ(cpu(), 3'000'000'000u);  // a clock moved back takes nothing away
  machine.advance_seconds(1);
  EXPECT_EQ(cpu(), 5'000'000'000u);  // two processors for 1 s
}

TEST_F(SimBusy, AnotherProcessUnderTheSamePidStartsFromItsOwnTime) {
  cpu();
  machine.advance_seconds(10);
  EXPECT_EQ(cpu(), 6'000'000'000u);
  // The old process exits and a new one takes its pid before the next snapshot.
  machine.set_exited(kPid);
  add(0, 100, 133444216000000001ULL);
  EXPECT_EQ(cpu(), 0u);
  machine.advance_seconds(1);
  EXPECT_EQ(cpu(), 1'000'000'000u);
}

TEST_F(SimBusy, OddValuesAreClampedNotTrusted) {
  const struct { OrderedJson busy; std::uint64_t gained_in_10s; } cases[] = {
      {-50, 0},                        // below 0: idle
      {"50", 0},                       // not a number: idle
      {nullptr, 0},
      {1e300, 1'000'000'000'000u},     // capped at a hundred busy processors
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.busy.dump());
    set_busy(c.busy);
    const auto before = cpu();
    machine.advance_seconds(10);
    EXPECT_EQ(*cpu() - *before, c.gained_in_10s);
  }
}

}  // namespace
}  // namespace lw::os
