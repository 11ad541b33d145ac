// The simulated laptop's answers to the OS seam: clock, environment, processes, instance.
#include <chrono>

#include "os/sim/sim_fixture.h"

namespace lw {
namespace {

using test::SimFileTest;

std::int64_t real_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class SimClock : public SimFileTest {};

TEST_F(SimClock, FixedTimePlusOffsetGivesWholeSecondsRoundedDown) {
  const struct { double fixed; double offset; std::int64_t unix; } cases[] = {
      {1700000000, 0, 1700000000},
      {1700000000, 50, 1700000050},
      {1700000000, -0.5, 1699999999},
      {1700000000.75, 0.25, 1700000001},
      {1700000000.75, 0.2, 1700000000},
      {-1.5, 0, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fixed << " + " << c.offset);
    write_default_with([&](OrderedJson& m) { m["clock"] = {{"fixed_unix", c.fixed}, {"offset_seconds", c.offset}}; });
    os::SimMachine machine{path};
    EXPECT_EQ(machine.os().clock.unix_seconds(), c.unix);
  }
}

TEST_F(SimClock, OffsetMovesTheMonotonicClockToo) {
  // Fixed: exactly the offset. Real: at least the offset, as after a sleep.
  for (const bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "fixed" : "real");
    write_default_with([&](OrderedJson& m) {
      m["clock"]["fixed_unix"] = fixed ? OrderedJson(1700000000) : OrderedJson(nullptr);
    });
    os::SimMachine machine{path};
    const std::int64_t before = machine.os().clock.monotonic_ms();
    const std::int64_t unix_before = machine.os().clock.unix_seconds();
    edit_file([](OrderedJson& m) { m["clock"]["offset_seconds"] = 50; });
    const std::int64_t after = machine.os().clock.monotonic_ms();
    if (fixed) {
      EXPECT_EQ(after - before, 50000);
      EXPECT_EQ(machine.os().clock.unix_seconds(), unix_before + 50);
    } else {
      EXPECT_GE(after - before, 50000);
      EXPECT_GE(machine.os().clock.unix_seconds(), unix_before + 50);
    }
  }
}

TEST_F(SimClock, NullOrWrongTypesMeanTheRealClockWithoutOffset) {
  const char* clocks[] = {
      R"({"fixed_unix": null, "offset_seconds": 0})",
      R"({"fixed_unix": "soon", "offset_seconds": "later"})",
      R"({})",
      R"([1, 2])",
  };
  for (const char* clock : clocks) {
    SCOPED_TRACE(clock);
    write_default_with([&](OrderedJson& m) { m["clock"] = *parse_json(clock); });
    os::SimMachine machine{path};
    const std::int64_t before = real_unix_seconds();
    const std::int64_t seen = machine.os().clock.unix_seconds();
    EXPECT_GE(seen, before);
    EXPECT_LE(seen, real_unix_seconds());
  }
}

TEST_F(SimClock, AbsurdNumbersAreClampedNotOverflowed) {
  write_default_with([](OrderedJson& m) { m["clock"] = {{"fixed_unix", 1e300}, {"offset_seconds", -1e300}}; });
  os::SimMachine machine{path};
  // Both clamp to the same distance from the epoch, so they cancel.
  EXPECT_EQ(machine.os().clock.unix_seconds(), 0);
  EXPECT_EQ(machine.os().clock.monotonic_ms(), 0);
}

class SimEnvironment : public SimFileTest {};

TEST_F(SimEnvironment, OverridesUnsetsOrFallsBackToTheRealOne) {
  const auto real_path = os::real_env("PATH");
  ASSERT_TRUE(real_path.has_value());
  const struct { const char* environment; const char* name; std::optional<std::string> expected; } cases[] = {
      {R"({"LW_SIM_ONLY_HERE": "on"})", "LW_SIM_ONLY_HERE", "on"},
      {R"({"PATH": ""})", "PATH", ""},
      {R"({"PATH": null})", "PATH", std::nullopt},
      {R"({})", "PATH", real_path},
      {R"({"PATH": 5})", "PATH", real_path},
      {R"({"PATH": ["/bin"]})", "PATH", real_path},
      {R"("PATH=/bin")", "PATH", real_path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    write_default_with([&](OrderedJson& m) { m["environment"] = *parse_json(c.environment); });
    os::SimMachine machine{path};
    EXPECT_EQ(machine.os().env.get(c.name), c.expected);
  }
}

class SimProcesses : public SimFileTest {
 protected:
  std::optional<os::FileTime> running_start(const char* processes, std::uint32_t pid) {
    write_default_with([&](OrderedJson& m) { m["processes"] = *parse_json(processes); });
    os::SimMachine machine{path};
    return machine.os().processes.running_start(pid);
  }
};

TEST_F(SimProcesses, ListedProcessesAnswerForTheirPid) {
  const struct { const char* processes; std::optional<os::FileTime> start; } cases[] = {
      {R"([{"pid": 700, "start": 133000000000000000}])", 133000000000000000ULL},
      {R"([{"pid": 700, "start": 5, "exited": true}])", std::nullopt},
      {R"([{"pid": 700, "start": 5, "access_denied": true}])", std::nullopt},
      {R"([{"pid": 700, "start": 0}])", std::nullopt},
      {R"([{"pid": 700}])", std::nullopt},
      {R"([{"pid": 700, "start": "5"}])", std::nullopt},
      // The pid was reused: the ended process stays listed before the new one.
      {R"([{"pid": 700, "start": 5, "exited": true}, {"pid": 700, "start": 9}])", 9},
      {R"([1, null, "x", {"pid": "700", "start": 4}, {"pid": 700, "start": 6}])", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processes);
    EXPECT_EQ(running_start(c.processes, 700), c.start);
  }
}

TEST_F(SimProcesses, UnlistedPidsAreLookedUpOnTheRealSystem) {
  const std::uint32_t own = os::current_process_id();
  const auto real = os::real_running_start(own);
  ASSERT_TRUE(real.has_value());
  EXPECT_NE(*real, 0u);
  for (const char* processes : {R"([])", R"([{"pid": 1234, "start": 5}])", R"({"pid": 1})", R"("none")"}) {
    SCOPED_TRACE(processes);
    EXPECT_EQ(running_start(processes, own), real);
  }
  // The program's own identity is always the real one.
  os::SimMachine machine{path};
  EXPECT_EQ(machine.os().processes.own_pid(), own);
  EXPECT_EQ(machine.os().processes.own_start(), *real);
}

class SimInstance : public SimFileTest {};

TEST_F(SimInstance, OnePerMachineFileWhileTheFirstLives) {
  write_doc(os::default_machine());
  auto first = std::make_unique<os::SimMachine>(path);
  os::SimMachine second{path};
  EXPECT_TRUE(first->os().instance.acquire(dir.path()));
  EXPECT_FALSE(second.os().instance.acquire(dir.path()));
  // Asking again from the holder must not drop its own lock.
  EXPECT_FALSE(first->os().instance.acquire(dir.path()));
  EXPECT_FALSE(second.os().instance.acquire(dir.path()));
  first.reset();
  EXPECT_TRUE(second.os().instance.acquire(dir.path()));

  // A machine of another file, or in memory, is a machine of its own.
  test::TempDir other;
  os::SimMachine elsewhere{other / "laptop.json"};
  EXPECT_TRUE(elsewhere.os().instance.acquire(other.path()));
  os::SimMachine in_memory;
  EXPECT_TRUE(in_memory.os().instance.acquire(dir.path()));
  EXPECT_FALSE(in_memory.os().instance.acquire(dir.path()));
}

}  // namespace
}  // namespace lw
