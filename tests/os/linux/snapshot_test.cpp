// The process snapshot on the real system, watched through child processes of the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/app_name.h"
#include "os/linux/snapshot.h"
#include "os/os.h"
#include "support/temp_dir.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const os::ProcessInfo* find(const std::vector<os::ProcessInfo>& list, std::uint32_t pid) {
  for (const auto& p : list) {
    if (p.pid == pid) return &p;
  }
  return nullptr;
}

// The name the snapshot gives a program: the file behind all links, as the system runs it.
// Processes go by the name they were started by, not by where links lead (/bin/sh may
// lead to dash).
std::string name_of_program(const fs::path& program) { return app_name_of(program.filename().string()); }

class LinuxSnapshot : public ::testing::Test {
 protected:
  std::unique_ptr<os::Child> start(const fs::path& program, std::vector<std::string> args) {
    std::string error;
    auto child = os::start_child(os::Launch{program, std::move(args), {}, false}, &error);
    EXPECT_TRUE(child) << error;
    return child;
  }

  // Takes snapshots until `done` holds for one, for at most ten seconds.
  template <class Done>
  bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(processes.snapshot())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::unique_ptr<os::Backend> backend = os::make_native_backend();
  os::Processes& processes = backend->os().processes;
};

TEST_F(LinuxSnapshot, AProgramStartedThroughALinkGoesByTheLinksName) {
  // Claude Code's native install: "claude" links to a file named after its version.
  const fs::path dir = fs::temp_directory_path() / ("lidwarden-link-" + std::to_string(os::current_process_id()));
  fs::create_directories(dir);
  fs::copy_file("/bin/sleep", dir / "2.0.31", fs::copy_options::overwrite_existing);
  fs::remove(dir / "claude");
  fs::create_symlink(dir / "2.0.31", dir / "claude");
  auto child = start(dir / "claude", {"30"});
  ASSERT_TRUE(child);
  const std::uint32_t pid = child->pid();
  EXPECT_TRUE(eventually([&](const auto& snapshot) {
    const auto* p = find(snapshot, pid);
    return p != nullptr && p->name == "claude" && p->path == (dir / "2.0.31").string();
  }));
  child->kill();
  child->wait(5s);
  fs::remove_all(dir);
}

TEST_F(LinuxSnapshot, ListsChildrenWithTheirParentNamePathAndStableStart) {
  auto idle = start("/bin/sleep", {"30"});
  auto shell = start("/bin/sh", {"-c", "/bin/sleep 30; :"});
  ASSERT_TRUE(idle && shell);
  const auto first = processes.snapshot();
  const auto second = processes.snapshot();

  struct Case {
    os::Child* child;
    fs::path program;
  };
  for (const Case& c : {Case{idle.get(), "/bin/sleep"}, Case{shell.get(), "/bin/sh"}}) {
    SCOPED_TRACE(c.program);
    const auto* seen = find(first, c.child->pid());
    const auto* again = find(second, c.child->pid());
    ASSERT_NE(seen, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(seen->name, name_of_program(c.program));
    EXPECT_EQ(seen->path, fs::canonical(c.program).string());
    EXPECT_EQ(seen->parent, os::current_process_id());
    EXPECT_TRUE(seen->same_session);
    EXPECT_TRUE(seen->args.empty()) << "only script runtimes carry their command line";
    EXPECT_NE(seen->start, 0u);
    EXPECT_EQ(again->start, seen->start);
    EXPECT_EQ(processes.running_start(seen->pid), seen->start);
  }

  const auto* self = find(first, os::current_process_id());
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(self->same_session);
  EXPECT_EQ(self->start, processes.own_start());
  EXPECT_EQ(self->path, os::own_executable_path()->string());
  EXPECT_EQ(self->name, "lidwarden_tests");

  std::set<std::uint32_t> pids;
  for (const auto& p : first) {
    EXPECT_GT(p.pid, 4u);
    EXPECT_NE(p.parent, 2u) << p.name << ": kernel threads are no programs";
    EXPECT_TRUE(pids.insert(p.pid).second) << "pid " << p.pid << " listed twice";
  }
}

// The kernel's own count of a process's CPU time (user plus system) in nanoseconds, at the
// 10 ms grain of stat.
std::uint64_t kernel_cpu_ns(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  std::uint64_t utime = 0, stime = 0;
  for (int i = 3; i <= 13; ++i) rest >> field;  // state up to majflt
  rest >> utime >> stime;
  return (utime + stime) * (1'000'000'000ULL / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)));
}

TEST_F(LinuxSnapshot, BusyChildCountsWhatTheKernelCountsAndAnIdleOneNothing) {
  auto busy = start("/bin/sh", {"-c", "while :; do :; done"});
  auto idle = start("/bin/sleep", {"30"});
  ASSERT_TRUE(busy && idle);
  const auto t0 = std::chrono::steady_clock::now();
  const auto before = processes.snapshot();
  const std::uint64_t kernel_before = kernel_cpu_ns(busy->pid());
  std::this_thread::sleep_for(1s);
  const auto after = processes.snapshot();
  const std::uint64_t kernel_after = kernel_cpu_ns(busy->pid());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  const auto* busy_before = find(before, busy->pid());
  const auto* busy_after = find(after, busy->pid());
  const auto* idle_before = find(before, idle->pid());
  const auto* idle_after = find(after, idle->pid());
  ASSERT_TRUE(busy_before && busy_after && idle_before && idle_after);
  const std::uint64_t ours = busy_after->cpu_time_ns - busy_before->cpu_time_ns;
  // The same time the kernel counts, give or take its 10 ms grain at both ends.
  const std::uint64_t kernel = kernel_after - kernel_before;
  EXPECT_LT(ours > kernel ? ours - kernel : kernel - ours, 30'000'000u) << ours << " vs " << kernel;
  // A single spinning thread: at most one core, whatever share a loaded machine gives it.
  EXPECT_GT(ours, 0u);
  EXPECT_LT(static_cast<double>(ours) / seconds, 1.1e9);
  EXPECT_LT(idle_after->cpu_time_ns - idle_before->cpu_time_ns, 50'000'000u);
}

TEST_F(LinuxSnapshot, ScriptRuntimesCarryTheirCommandLineWords) {
  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "no python3 here";
  const std::string code = "import time; time.sleep(30)";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      // Quotes do not group words; they are stripped from both ends, and a word of
      // quotes alone is dropped.
      {{"-c", code, "\"quoted\"", "two  words", "\"\""},
       {python.string(), "-c", "import", "time;", "time.sleep(30)", "quoted", "two", "words"}},
      // Longer than the command-line buffer: no words at all.
      {{"-c", code, std::string(9000, 'x')}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    auto child = start(python, c.args);
    ASSERT_TRUE(child);
    const auto list = processes.snapshot();
    const auto* seen = find(list, child->pid());
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->name, name_of_program(python));
    EXPECT_EQ(seen->path, fs::canonical(python).string());
    EXPECT_EQ(seen->args, c.words);
  }
}

// npm's way: a link in node_modules/.bin (or on PATH) to the package's script, which the
// runtime is started with, here relative to its working folder.
TEST_F(LinuxSnapshot, AScriptStartedThroughALinkShowsWhereTheLinkLeads) {
  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "no python3 here";
  test::TempDir dir;
  const fs::path script = dir / "node_modules" / "@scope" / "tool" / "cli.py";
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "import time\ntime.sleep(30)\n";
  fs::create_directories(dir / "node_modules" / ".bin");
  fs::create_symlink("../@scope/tool/cli.py", dir / "node_modules" / ".bin" / "tool");
  const struct { const char* label; std::string run; std::optional<std::string> script; } cases[] = {
      {"relative link", "exec /usr/bin/python3 node_modules/.bin/tool", fs::canonical(script).string()},
      {"absolute link after an option", "exec /usr/bin/python3 -B " + (dir / "node_modules/.bin/tool").string(),
       fs::canonical(script).string()},
      {"no link on the way", "exec /usr/bin/python3 " + fs::canonical(script).string(), std::nullopt},
      {"no such script", "exec /usr/bin/python3 -c 'import time; time.sleep(30)' gone", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto child = start("/bin/sh", {"-c", "cd '" + dir.path().string() + "' && " + c.run});
    ASSERT_TRUE(child);
    std::optional<os::ProcessInfo> seen;
    EXPECT_TRUE(eventually([&](const std::vector<os::ProcessInfo>& list) {
      const auto* p = find(list, child->pid());
      if (p != nullptr && p->name == name_of_program(python)) seen = *p;
      return seen.has_value();
    }));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->script, c.script);
    child->kill();
  }
}

TEST_F(LinuxSnapshot, AnotherUsersRuntimeShowsNoPathAndNoWords) {
  const fs::path setpriv = "/usr/bin/setpriv";
  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(setpriv) || !fs::exists(python)) GTEST_SKIP() << "no setpriv or python3 here";
  // Becoming user "nobody" takes root; elsewhere setpriv fails and the test has nothing to see.
  auto child = start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", python.string(), "-c",
                               "import time; time.sleep(30)"});
  ASSERT_TRUE(child);
  std::optional<os::ProcessInfo> seen;
  eventually([&](const std::vector<os::ProcessInfo>& list) {
    const auto* p = find(list, child->pid());
    if (p != nullptr && p->name == name_of_program(python)) seen = *p;
    return seen || child->wait(0ms);
  });
  if (!seen) GTEST_SKIP() << "cannot start a process as another user here";
  EXPECT_FALSE(seen->same_session);
  EXPECT_EQ(seen->path, std::nullopt);
  EXPECT_TRUE(seen->args.empty());
  EXPECT_EQ(seen->parent, os::current_process_id());
  EXPECT_EQ(processes.running_start(child->pid()), seen->start);
}

TEST_F(LinuxSnapshot, NoticesAProgramReplacingItselfUnderTheSamePid) {
  auto child = start("/bin/sh", {"-c", "/bin/sleep 1; exec /bin/sleep 30"});
  ASSERT_TRUE(child);
  const auto list = processes.snapshot();
  const auto* before = find(list, child->pid());
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->name, name_of_program("/bin/sh"));
  const os::FileTime start = before->start;
  EXPECT_TRUE(eventually([&](const std::vector<os::ProcessInfo>& list) {
    const auto* p = find(list, child->pid());
    return p != nullptr && p->name == "sleep" && p->start == start &&
           p->path == fs::canonical("/bin/sleep").string();
  }));
}

TEST_F(LinuxSnapshot, OddNamesAndEndedProcesses) {
  // Spaces and parentheses in the short name the kernel puts between parentheses in stat.
  test::TempDir dir;
  const fs::path odd = dir / "Odd) (Name x";
  fs::copy_file(fs::canonical("/bin/sleep"), odd);
  auto child = start(odd, {"30"});
  ASSERT_TRUE(child);
  const auto list = processes.snapshot();
  const auto* seen = find(list, child->pid());
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->name, "odd) (name x");
  EXPECT_EQ(seen->parent, os::current_process_id());
  EXPECT_EQ(processes.running_start(child->pid()), seen->start);

  // Killed but not yet reaped, it is a zombie: ended, so no longer listed.
  child->kill();
  EXPECT_TRUE(eventually([&](const auto& list) { return find(list, child->pid()) == nullptr; }));
  EXPECT_EQ(processes.running_start(child->pid()), std::nullopt);
  EXPECT_TRUE(child->wait(5s));
  EXPECT_EQ(find(processes.snapshot(), child->pid()), nullptr);
}

TEST_F(LinuxSnapshot, AReusedPidIsANewProcess) {
  // Only root in the first pid namespace can choose the next pid.
  const fs::path last_pid = "/proc/sys/kernel/ns_last_pid";
  auto first = start("/bin/sleep", {"30"});
  ASSERT_TRUE(first);
  const std::uint32_t pid = first->pid();
  const auto before = processes.snapshot();
  ASSERT_NE(find(before, pid), nullptr);
  first->kill();
  ASSERT_TRUE(first->wait(5s));

  std::unique_ptr<os::Child> second;
  for (int attempt = 0; attempt < 20 && !second; ++attempt) {
    if (!(std::ofstream(last_pid) << pid - 1)) GTEST_SKIP() << "cannot choose pids here";
    second = start("/bin/sh", {"-c", "/bin/sleep 30; :"});
    if (second && second->pid() != pid) second.reset();
  }
  if (!second) GTEST_SKIP() << "other processes kept taking the pid";
  const auto after = processes.snapshot();
  const auto* seen = find(after, pid);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->name, name_of_program("/bin/sh"));
  EXPECT_EQ(seen->path, fs::canonical("/bin/sh").string());
  EXPECT_EQ(processes.running_start(pid), seen->start);
}

TEST_F(LinuxSnapshot, KeepsListingWhileProcessesComeAndGo) {
  // A shell starting short-lived processes as fast as it can, so some end mid-snapshot.
  auto churn = start("/bin/sh", {"-c", "while :; do /bin/true; done"});
  ASSERT_TRUE(churn);
  const auto initial = processes.snapshot();
  const auto* first = find(initial, churn->pid());
  ASSERT_NE(first, nullptr);
  const os::FileTime start = first->start;
  for (int i = 0; i < 50; ++i) {
    const auto list = processes.snapshot();
    const auto* shell = find(list, churn->pid());
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->start, start);
    EXPECT_NE(find(list, os::current_process_id()), nullptr);
    for (const auto& p : list) {
      // A child caught between fork and exec is a copy of the shell; after exec it is true.
      if (p.parent == churn->pid()) {
        EXPECT_TRUE(p.name == shell->name || p.name == "true") << p.name;
      }
    }
  }
}

TEST_F(LinuxSnapshot, EntriesTakenIntoTheLastSnapshotSayWhatAFreshLookSays) {
  // Snapshots taken into one list reuse its entries. With processes ending and starting
  // in between, the entries move; none may keep another process's texts.
  const std::vector<std::pair<fs::path, std::vector<std::string>>> programs = {
      {"/bin/sleep", {"30"}}, {"/bin/sh", {"-c", "/bin/sleep 30; :"}}, {"/usr/bin/tail", {"-f", "/dev/null"}}};
  std::vector<std::unique_ptr<os::Child>> children;
  std::vector<os::ProcessInfo> list;
  for (int round = 0; round < 6; ++round) {
    if (children.size() >= 3) {
      children.front()->kill();
      ASSERT_TRUE(children.front()->wait(5s));
      children.erase(children.begin());
    }
    const auto& [program, args] = programs[static_cast<std::size_t>(round) % programs.size()];
    children.push_back(start(program, args));
    ASSERT_TRUE(children.back());
    // After its exec, so both looks below see the same program.
    ASSERT_TRUE(eventually([&](const auto& seen) {
      const auto* p = find(seen, children.back()->pid());
      return p != nullptr && p->name == name_of_program(program);
    }));
    processes.snapshot_into(list);
    const auto fresh = os::make_native_backend()->os().processes.snapshot();
    for (const auto& child : children) {
      SCOPED_TRACE("round " + std::to_string(round) + ", pid " + std::to_string(child->pid()));
      const auto* kept = find(list, child->pid());
      const auto* seen = find(fresh, child->pid());
      ASSERT_NE(kept, nullptr);
      ASSERT_NE(seen, nullptr);
      EXPECT_EQ(kept->name, seen->name);
      EXPECT_EQ(kept->path, seen->path);
      EXPECT_EQ(kept->args, seen->args);
      EXPECT_EQ(kept->script, seen->script);
      EXPECT_EQ(kept->same_session, seen->same_session);
      EXPECT_EQ(kept->start, seen->start);
    }
  }
}

// The table with its stat reads pushed far apart, so what it knows between them comes
// from pidfds and CPU clocks alone.
class LinuxSnapshotBetweenStatReads : public LinuxSnapshot {
 protected:
  template <class Done>
  bool eventually_in(os::linux_proc::ProcessTable& table, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(table.snapshot())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The parent pid the kernel gives now.
  static std::uint32_t kernel_parent(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string state;
    std::uint32_t parent = 0;
    rest >> state >> parent;
    return parent;
  }

  // Waits until the kernel shows a child of `parent` running `name` (after its exec).
  static bool kernel_child_named(std::uint32_t parent, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name && kernel_parent(static_cast<std::uint32_t>(std::stoul(pid))) == parent) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST_F(LinuxSnapshotBetweenStatReads, AnOrphanShowsItsNewParentAndAnEndedParentGoesAtOnce) {
  auto shell = start("/bin/sh", {"-c", "/bin/sleep 30 & wait"});
  ASSERT_TRUE(shell);
  // With stat reads this rare, a child first seen between fork and exec would keep the
  // shell's name: the table starts once the kernel shows the exec done.
  ASSERT_TRUE(kernel_child_named(shell->pid(), "sleep"));
  os::linux_proc::ProcessTable table({.young_seconds = 0, .stat_every = 100000});
  std::uint32_t orphan = 0;
  ASSERT_TRUE(eventually_in(table, [&](const auto& list) {
    for (const auto& p : list) {
      if (p.parent == shell->pid() && p.name == "sleep") orphan = p.pid;
    }
    return orphan != 0;
  }));
  const auto busy = table.snapshot();  // both seen before: no stat read from here on
  ASSERT_NE(find(busy, shell->pid()), nullptr);

  shell->kill();  // a zombie until waited for, which counts as ended
  ASSERT_TRUE(eventually_in(table, [&](const auto& list) { return find(list, shell->pid()) == nullptr; }));
  const auto after = table.snapshot();
  const auto* seen = find(after, orphan);
  ASSERT_NE(seen, nullptr);
  EXPECT_NE(seen->parent, shell->pid());
  EXPECT_EQ(seen->parent, kernel_parent(orphan));
  ::kill(static_cast<pid_t>(orphan), SIGKILL);
  shell->wait(5s);
}

TEST_F(LinuxSnapshotBetweenStatReads, AnExecLateInLifeShowsWithinTheRotation) {
  constexpr std::uint32_t kEvery = 3;
  os::linux_proc::ProcessTable table({.young_seconds = 0, .stat_every = kEvery});
  auto child = start("/bin/sh", {"-c", "/bin/sleep 1; exec /bin/sleep 30"});
  ASSERT_TRUE(child);
  const auto* before = find(table.snapshot(), child->pid());
  ASSERT_NE(before, nullptr);
  // Wait for the exec itself, then the table needs at most one rotation to show it.
  const std::string comm_file = "/proc/" + std::to_string(child->pid()) + "/comm";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string comm;
  while (comm != "sleep\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    std::ifstream in(comm_file);
    comm.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(comm, "sleep\n");
  std::string name;
  for (std::uint32_t i = 0; i < kEvery && name != "sleep"; ++i) {
    const auto list = table.snapshot();
    if (const auto* p = find(list, child->pid())) name = p->name;
  }
  EXPECT_EQ(name, "sleep");
  child->kill();
  child->wait(5s);
}

TEST_F(LinuxSnapshotBetweenStatReads, CpuTimeComesToTheNanosecondAndNeverGoesBack) {
  os::linux_proc::ProcessTable table({.young_seconds = 0, .stat_every = 100000});
  auto busy = start("/bin/sh", {"-c", "while :; do :; done"});
  ASSERT_TRUE(busy);
  std::uint64_t last = 0;
  bool fractional = false;
  for (int i = 0; i < 20; ++i) {
    const auto list = table.snapshot();
    const auto* p = find(list, busy->pid());
    ASSERT_NE(p, nullptr);
    EXPECT_GE(p->cpu_time_ns, last);
    // Stat's clock ticks are whole hundredths of a second; the CPU clock is not.
    if (p->cpu_time_ns % 10'000'000 != 0) fractional = true;
    last = p->cpu_time_ns;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(fractional);
  EXPECT_GT(last, 0u);
  busy->kill();
  busy->wait(5s);
}

}  // namespace
}  // namespace lw
