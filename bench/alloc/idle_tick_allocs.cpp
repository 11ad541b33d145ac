// Allocations during a warm idle tick, counted by this program's own operator new: the
// engine on the simulated laptop, and on the same laptop over the real Linux process
// table. Each fails (and the program exits with 1) above zero allocations per tick.
//
// Warm means the machine did not change since the ticks before: the same processes, an
// agent among them, the same settings. A tick that sees something new may allocate.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "engine/engine.h"
#include "os/sim/sim_machine.h"

namespace {

std::atomic<std::uint64_t> g_allocations{0};
std::atomic<bool> g_trap{false};

// A place for a debugger's breakpoint: LIDWARDEN_ALLOC_TRAP=1 calls it for every
// allocation of a measured tick.
// After each tick, tick_counted or tick_left_out tells whether its allocations count.
// Each leaves a mark of its own, so the compiler cannot fold them into one.
volatile int g_marks[3];
[[gnu::noinline]] void allocation_in_tick() { g_marks[0] = g_marks[0] + 1; }
[[gnu::noinline]] void tick_counted() { g_marks[1] = g_marks[1] + 1; }
[[gnu::noinline]] void tick_left_out() { g_marks[2] = g_marks[2] + 1; }

void* counted(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (g_trap.load(std::memory_order_relaxed)) allocation_in_tick();
  if (size == 0) size = 1;
  return std::malloc(size);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
// These operators are the other half of the ones above: malloc's memory goes back to free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

bool g_failed = false;
const bool g_trap_wanted = std::getenv("LIDWARDEN_ALLOC_TRAP") != nullptr;

lw::os::SimProcess process(std::uint32_t pid, std::uint32_t parent, std::string name,
                           std::optional<std::string> path) {
  lw::os::SimProcess p;
  p.pid = pid;
  p.parent = parent;
  p.name = std::move(name);
  p.path = std::move(path);
  return p;
}

struct Rig {
  explicit Rig(bool real_processes) {
    std::filesystem::create_directories(dir);
    sim.change([&](lw::OrderedJson& m) {
      m["clock"]["fixed_unix"] = 1'700'000'000;
      m["real_processes"] = real_processes;
    });
    // On the charger: on battery the learned draw is saved once a minute, and that save
    // (JSON text, a new file) allocates as every save of changed data does.
    sim.set_battery(80, 0, false, true);
    if (!real_processes) {
      // An agent with an idle helper, and a few hundred other programs with long names.
      sim.add_process(process(500, 1, "claude.exe", "C:\\Tools\\claude.exe"));
      lw::os::SimProcess helper = process(501, 500, "node.exe", "C:\\Tools\\node.exe");
      helper.command_line = "node C:\\mcp\\server.js --stdio";
      sim.add_process(helper);
      for (std::uint32_t pid = 600; pid < 900; ++pid) {
        sim.add_process(process(pid, 1, "service-with-a-long-name-" + std::to_string(pid) + ".exe", std::nullopt));
      }
    }
    engine.start_up();
  }
  ~Rig() { std::filesystem::remove_all(dir); }
  // The clock moves on outside the count: that is the simulator's work, not the app's.
  void next_tick() { sim.advance_seconds(2); }
  void tick() { engine.tick(sim.os().clock.unix_seconds()); }
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("lidwarden-alloc-bench-" + std::to_string(lw::os::current_process_id()));
  lw::os::SimMachine sim;
  lw::Channel<lw::EngineMessage> inbox;
  lw::Cell<lw::MenuModel> cell;
  lw::Engine engine{sim.os(), dir, inbox, cell};
};

// What a tick's snapshot says of each process but its CPU time: equal for two ticks when
// no process started, ended or ran another program in between.
struct Seen {
  std::uint32_t pid;
  std::uint32_t parent;
  lw::os::FileTime start;
  std::string name;
  std::optional<std::string> path;
  std::vector<std::string> args;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen_in(const lw::Snapshot& snapshot) {
  std::vector<Seen> seen;
  for (const auto& p : snapshot) seen.push_back({p.pid, p.parent, p.start, p.name, p.path, p.args});
  return seen;
}

// The last pid the kernel handed out (threads included), from /proc/loadavg; 0 elsewhere.
std::uint64_t last_pid() {
  std::ifstream in("/proc/loadavg");
  std::string field;
  for (int i = 0; i < 5 && in >> field; ++i) {
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

void measure(benchmark::State& state, const char* name, bool real_processes) {
  Rig rig(real_processes);
  // Enough ticks for every rotation and periodic check to have run once.
  for (int i = 0; i < 160; ++i) {
    rig.next_tick();
    rig.tick();
  }
  // A real machine starts and ends processes and threads of its own; a tick during which
  // one started, or that saw a change or follows one that did, is no idle tick and is not
  // counted (it is run all the same).
  std::vector<Seen> before_last = seen_in(rig.engine.state().snapshot);
  std::vector<Seen> last = before_last;
  std::uint64_t allocations = 0, ticks = 0, changed = 0;
  for (auto _ : state) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      rig.next_tick();
      const std::uint64_t pid_before = last_pid();
      const std::uint64_t before = g_allocations.load();
      g_trap = g_trap_wanted;
      rig.tick();
      g_trap = false;
      const std::uint64_t made = g_allocations.load() - before;
      std::vector<Seen> now = seen_in(rig.engine.state().snapshot);
      const bool idle = now == last && last == before_last && last_pid() == pid_before;
      before_last = std::move(last);
      last = std::move(now);
      if (g_trap_wanted) idle ? tick_counted() : tick_left_out();
      if (!idle) {
        ++changed;
        continue;
      }
      allocations += made;
      ++ticks;
      break;
    }
  }
  const double per_tick = ticks ? static_cast<double>(allocations) / static_cast<double>(ticks) : 0;
  state.counters["allocations_per_tick"] = per_tick;
  state.counters["idle_ticks"] = static_cast<double>(ticks);
  state.counters["ticks_left_out"] = static_cast<double>(changed);
  std::fprintf(stderr, "%s: %llu allocations in %llu warm idle ticks (%llu more left out: processes changed)\n",
               name, static_cast<unsigned long long>(allocations), static_cast<unsigned long long>(ticks),
               static_cast<unsigned long long>(changed));
  if (allocations > 0 || ticks == 0) {
    g_failed = true;
    state.SkipWithError(ticks == 0 ? "the machine never stood still for a tick" : "a warm idle tick allocated");
  }
}

void BM_IdleTickAllocationsSim(benchmark::State& state) { measure(state, "simulated laptop", false); }
BENCHMARK(BM_IdleTickAllocationsSim)->Iterations(50);

void BM_IdleTickAllocationsLinux(benchmark::State& state) { measure(state, "real Linux processes", true); }
BENCHMARK(BM_IdleTickAllocationsLinux)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
