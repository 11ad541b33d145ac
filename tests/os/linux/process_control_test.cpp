// Pausing and slowing real child processes, read back from /proc.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/linux/proc_stat.h"
#include "os/os.h"
#include "os/process_control.h"

namespace lw {
namespace {

using namespace std::chrono_literals;

// Drives pause, resume, slow, unslow and image_path on real processes and checks the results
// through /proc, getpriority and wait statuses instead of the object under test. Most tests fork a
// Sleeper, which supplies the pid and start time that the pausing and slowing calls take as a
// pair. For the checks, task_stats lists the threads, stat_field reads one field of each, and
// thread_states and thread_nices join the answers. Stops and continues are waited for, while nice
// values are read as soon as a call returns.
os::ProcessControl& control() { return os::native_process_control(); }

// Field `n` of a stat file as proc(5) numbers them (3 is the state, 19 the nice value),
// counted from the last ')' since the name may hold spaces.
std::string stat_field(const std::string& path, int n) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  // A file that can't be opened, as after the process has gone, reads as empty text and ends here
  // too.
  if (close == std::string::npos) return {};
  std::istringstream rest(text.substr(close + 1));
  std::string word;
  // After the ')' of "7 (a b) S 1 7" the first word is the state, so counting starts at 3 and n =
  // 19 takes seventeen reads. An n past the last word gives the empty string.
  for (int field = 3; field <= n && (rest >> word); ++field) {
    if (field == n) return word;
  }
  return {};
}

std::vector<std::string> task_stats(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    out.push_back(entry.path().string() + "/stat");
  }
  return out;
}

char state_of(pid_t pid) {
  const std::string state = stat_field("/proc/" + std::to_string(pid) + "/stat", 3);
  return state.empty() ? '?' : state[0];
}

// The state of every thread, in one string.
std::string thread_states(pid_t pid) {
  std::string out;
  for (const auto& stat : task_stats(pid)) out += stat_field(stat, 3);
  return out;
}

// The nice value of every thread, as the kernel shows it.
std::vector<std::string> thread_nices(pid_t pid) {
  std::vector<std::string> out;
  for (const auto& stat : task_stats(pid)) out.push_back(stat_field(stat, 19));
  return out;
}

// Text, because thread_nices returns the words of /proc: all(3, 19) is "19" three times. The count
// makes a missing thread fail the comparison as well.
std::vector<std::string> all(std::size_t count, int nice) { return std::vector<std::string>(count, std::to_string(nice)); }

// Signals arrive on their own time: polls for up to three seconds.
bool soon(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// On Linux, setpriority with PRIO_PROCESS and a thread id changes that thread alone, so one call
// on the pid would leave the others as they were.
void set_every_thread(pid_t pid, int nice) {
  for (const auto& stat : task_stats(pid)) {
    const auto tid = std::filesystem::path(stat).parent_path().filename().string();
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(tid)), nice), 0) << tid;
  }
}

// A forked child that sleeps with `threads` threads beside its main one until the test
// ends, optionally as another user.
class Sleeper {
 public:
  // The child writes one byte only after its setuid and its last thread, so a started Sleeper
  // already has its full number of threads. Any failure leaves start_ at 0, which started()
  // reports, so tests assert that first.
  explicit Sleeper(int threads, std::optional<uid_t> as_user = std::nullopt) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // The child leaves this block only by _exit or a signal, so the copied test run does not go on
    // in it.
    if (pid_ == 0) {
      ::close(ready[0]);
      if (as_user && ::setuid(*as_user) != 0) ::_exit(1);
      for (int i = 0; i < threads; ++i) {
        std::thread([] {
          for (;;) ::pause();
        }).detach();
      }
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    // With this side's write end closed, a child that exits early hangs up the pipe: poll returns
    // at once and read gives 0, not 1. The five seconds are for a child that is alive but silent.
    const bool started = pid_ > 0 && ::poll(&wait, 1, 5000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (started) start_ = os::linux_proc::running_start(static_cast<std::uint32_t>(pid_)).value_or(0);
  }
  ~Sleeper() {
    // After a failed pipe or fork pid_ is -1, which kill would take as every process it may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  bool started() const { return start_ != 0; }
  pid_t pid() const { return pid_; }
  std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }
  os::FileTime start() const { return start_; }

 private:
  pid_t pid_ = -1;
  os::FileTime start_ = 0;
};

// Takes CAP_SYS_NICE out of this thread's effective set for the scope, so a privileged
// run sees what a person's session sees; a run without it changes nothing.
class WithoutSysNice {
 public:
  WithoutSysNice() {
    saved_ = ::syscall(SYS_capget, &header_, before_) == 0;
    if (!saved_) return;
    __user_cap_data_struct reduced[2] = {before_[0], before_[1]};
    // Version 3 splits each set into 32-bit words, and CAP_SYS_NICE, number 23, is in the first.
    // Only the effective bit goes; the permitted one stays, which is what lets the destructor
    // raise it again.
    reduced[0].effective &= ~(1u << CAP_SYS_NICE);
    saved_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutSysNice() {
    if (saved_) ::syscall(SYS_capset, &header_, before_);
  }
  WithoutSysNice(const WithoutSysNice&) = delete;
  WithoutSysNice& operator=(const WithoutSysNice&) = delete;
  // Also true where the capability was not held, since setting the unchanged set succeeds.
  bool dropped() const { return saved_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct before_[2]{};
  bool saved_ = false;
};

TEST(LinuxProcessControl, PauseStopsEveryThreadAndResumeLetsThemRunAgain) {
  Sleeper child(3);
  ASSERT_TRUE(child.started());
  // The main thread and three more, which is why the stopped state below is four letters.
  ASSERT_EQ(task_stats(child.pid()).size(), 4u);

  EXPECT_TRUE(control().pause(child.id(), child.start()));
  EXPECT_TRUE(soon([&] { return thread_states(child.pid()) == "TTTT"; })) << thread_states(child.pid());

  EXPECT_TRUE(control().resume(child.id(), child.start()));
  // Asks only that no thread is stopped: one that has just woken may show as running before it
  // sleeps again.
  EXPECT_TRUE(soon([&] { return thread_states(child.pid()).find('T') == std::string::npos; }))
      << thread_states(child.pid());
}

TEST(LinuxProcessControl, AProcessSomeoneElseStoppedIsNotPausedAndStaysStopped) {
  Sleeper child(0);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(::kill(child.pid(), SIGSTOP), 0);
  ASSERT_TRUE(soon([&] { return state_of(child.pid()) == 'T'; }));

  EXPECT_FALSE(control().pause(child.id(), child.start()));
  // Gives a wrongly sent SIGCONT time to show.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(state_of(child.pid()), 'T');
}

TEST(LinuxProcessControl, SlowSetsEveryThreadToNineteenAndUnslowPutsThePreviousBack) {
  const bool privileged = ::geteuid() == 0;
  const struct {
    const char* name;
    int before;              // every thread's nice value before slowing
    // Nice values run from -20 to 19. With 20, -21 or INT64_MIN, unslow has to set 0, not the 7
    // that slow reported.
    std::int64_t previous;   // what unslow is given
    int after;               // every thread's nice value after unslow
    bool needs_privilege;    // lowers a nice value past RLIMIT_NICE
  } cases[] = {
      {"normal", 0, 0, 0, true},
      {"already nicer", 5, 5, 5, true},
      {"raised by the person", -3, -3, -3, true},
      {"the slowest already", 19, 19, 19, false},
      {"above the range means normal", 7, 20, 0, true},
      {"below the range means normal", 7, -21, 0, true},
      {"far outside the range means normal", 7, INT64_MIN, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without root only the row that stays at 19 runs, as it lowers nothing.
    if (c.needs_privilege && !privileged) continue;
    Sleeper child(2);
    ASSERT_TRUE(child.started());
    set_every_thread(child.pid(), c.before);

    EXPECT_EQ(control().slow(child.id(), child.start()), std::optional<std::int64_t>(c.before));
    EXPECT_EQ(thread_nices(child.pid()), all(3, 19));

    EXPECT_TRUE(control().unslow(child.id(), child.start(), c.previous));
    EXPECT_EQ(thread_nices(child.pid()), all(3, c.after));
  }
}

// Put back only what is still ours: a nice the person set on the main thread after the
// slowing stays, and unslow still counts as done.
TEST(LinuxProcessControl, UnslowLeavesANiceThePersonSetMeanwhile) {
  Sleeper child(2);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(control().slow(child.id(), child.start()), std::optional<std::int64_t>(0));
  // The pid names just the main thread here; the other two stay at 19.
  ASSERT_EQ(::setpriority(PRIO_PROCESS, child.id(), 10), 0);
  EXPECT_TRUE(control().unslow(child.id(), child.start(), 0));
  EXPECT_EQ(::getpriority(PRIO_PROCESS, child.id()), 10);
}

TEST(LinuxProcessControl, SlowRefusesWhatRlimitNiceWouldNotLetItPutBack) {
  // Without CAP_SYS_NICE a nice value may only go down to 20 minus the process's own
  // RLIMIT_NICE: slowing is allowed only when the value from before stays within reach.
  const struct {
    rlim_t limit;
    int before;
    // A limit of 19 reaches down to 1, so 0 is out, while 20 reaches 0. With 14 the floor is 6 and
    // a 5 could not come back; with 15 it could. A thread already at 19 passes even with limit 0,
    // because nothing changes.
    bool slowed;
  } cases[] = {
      {0, 0, false}, {19, 0, false}, {20, 0, true}, {14, 5, false},
      {15, 5, true}, {0, 19, true},  {RLIM_INFINITY, -5, true},
  };
  std::string not_run;
  for (const auto& c : cases) {
    const std::string label = "RLIMIT_NICE " + (c.limit == RLIM_INFINITY ? "unlimited" : std::to_string(c.limit)) +
                              ", nice " + std::to_string(c.before);
    SCOPED_TRACE(label);
    Sleeper child(2);
    ASSERT_TRUE(child.started());
    // Raising the hard limit takes CAP_SYS_RESOURCE, a lower nice value CAP_SYS_NICE.
    const rlimit limit{c.limit, c.limit};
    // Trying the main thread first finds out whether this session may set the value, before
    // set_every_thread asserts it for each thread.
    if (::prlimit(child.pid(), RLIMIT_NICE, &limit, nullptr) != 0 || ::setpriority(PRIO_PROCESS, child.id(), c.before) != 0) {
      not_run += "; " + label;
      continue;
    }
    set_every_thread(child.pid(), c.before);

    // Comes after the child's setup, which may need the capability, and ends with each pass, so
    // the next row has it again.
    WithoutSysNice unprivileged;
    ASSERT_TRUE(unprivileged.dropped());
    const auto previous = control().slow(child.id(), child.start());
    if (!c.slowed) {
      EXPECT_EQ(previous, std::nullopt);
      EXPECT_EQ(thread_nices(child.pid()), all(3, c.before));
      continue;
    }
    EXPECT_EQ(previous, std::optional<std::int64_t>(c.before));
    EXPECT_EQ(thread_nices(child.pid()), all(3, 19));
    ASSERT_TRUE(previous);
    // Still without the capability, so this tests the promise behind slow's answer: what it
    // accepted can be undone.
    EXPECT_TRUE(control().unslow(child.id(), child.start(), *previous));
    EXPECT_EQ(thread_nices(child.pid()), all(3, c.before));
  }
  if (!not_run.empty()) GTEST_SKIP() << "this session cannot give a child these (the rest passed)" << not_run;
}

TEST(LinuxProcessControl, AWrongStartIsRefusedByEveryCallAndChangesNothing) {
  const struct {
    const char* name;
    // Ten million units make a second, so one is 100 ns and the 100'000 of a tick is 10 ms.
    std::int64_t shift;  // from the real start, in FileTime units
  } cases[] = {{"a tick later", 100'000}, {"a tick earlier", -100'000}, {"a second later", 10'000'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sleeper child(1);
    ASSERT_TRUE(child.started());
    const os::FileTime wrong = child.start() + static_cast<os::FileTime>(c.shift);

    EXPECT_FALSE(control().pause(child.id(), wrong));
    EXPECT_EQ(control().slow(child.id(), wrong), std::nullopt);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(thread_states(child.pid()), "SS");
    EXPECT_EQ(thread_nices(child.pid()), all(2, 0));

    // Stopped and niced by hand, so that a resume or unslow that wrongly acted would have
    // something to change.
    ASSERT_EQ(::kill(child.pid(), SIGSTOP), 0);
    ASSERT_TRUE(soon([&] { return thread_states(child.pid()) == "TT"; }));
    EXPECT_FALSE(control().resume(child.id(), wrong));
    set_every_thread(child.pid(), 10);
    EXPECT_FALSE(control().unslow(child.id(), wrong, 0));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(thread_states(child.pid()), "TT");
    EXPECT_EQ(thread_nices(child.pid()), all(2, 10));

    // The same calls with the right start do act: the start alone made the difference.
    EXPECT_TRUE(control().resume(child.id(), child.start()));
    EXPECT_TRUE(soon([&] { return thread_states(child.pid()) == "SS"; }));
  }
}

TEST(LinuxProcessControl, TheSystemsPidsAndThisProcessAreRefused) {
  const auto own = static_cast<std::uint32_t>(::getpid());
  // -1 is a valid nice value, so only errno tells it from a failure.
  errno = 0;
  const int own_nice = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  const std::string init_nice = stat_field("/proc/1/stat", 19);
  // As a pid_t the last two turn negative, the very last into -1, and system calls give 0 and
  // negative pids meanings of their own.
  for (std::uint32_t pid : {0u, 1u, own, static_cast<std::uint32_t>(INT_MAX) + 1, UINT32_MAX}) {
    SCOPED_TRACE(pid);
    // Uses the real start where there is one, so that a refusal is down to the pid and not to a
    // wrong start.
    const os::FileTime start = os::linux_proc::running_start(pid).value_or(0);
    EXPECT_FALSE(control().resume(pid, start));
    EXPECT_EQ(control().slow(pid, start), std::nullopt);
    EXPECT_FALSE(control().unslow(pid, start, -20));
    EXPECT_EQ(control().image_path(pid), std::nullopt);
  }
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), own_nice);
  EXPECT_EQ(stat_field("/proc/1/stat", 19), init_nice);
  EXPECT_FALSE(control().pause(1, os::linux_proc::running_start(1).value_or(0)));
  EXPECT_NE(state_of(1), 'T');

  // A process that paused itself would hang here, so a forked copy tries it.
  const pid_t copy = ::fork();
  if (copy == 0) {
    // The copy has a pid of its own; the one in "own" is still the parent's.
    const auto self = static_cast<std::uint32_t>(::getpid());
    ::_exit(control().pause(self, os::linux_proc::running_start(self).value_or(0)) ? 1 : 0);
  }
  ASSERT_GT(copy, 0);
  int status = 0;
  // Without WUNTRACED this would wait forever for a copy that had stopped itself.
  ASSERT_EQ(::waitpid(copy, &status, WUNTRACED), copy);
  if (WIFSTOPPED(status)) {
    ::kill(copy, SIGKILL);
    ::waitpid(copy, nullptr, 0);
    FAIL() << "the process paused itself";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(LinuxProcessControl, AnotherUsersProcessIsRefusedAndKeepsRunning) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user takes root";
  Sleeper child(1, 65534);
  ASSERT_TRUE(child.started());
  std::ifstream status("/proc/" + std::to_string(child.pid()) + "/status");
  std::string line;
  while (std::getline(status, line) && !line.starts_with("Uid:")) {
  }
  ASSERT_TRUE(line.starts_with("Uid:\t65534\t")) << line;

  // Root may normally signal and renice this child, so the refusal has to come from the control
  // itself, not from the kernel.
  EXPECT_FALSE(control().pause(child.id(), child.start()));
  EXPECT_EQ(control().slow(child.id(), child.start()), std::nullopt);
  EXPECT_EQ(control().image_path(child.id()), std::nullopt);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(thread_states(child.pid()), "SS");
  EXPECT_EQ(thread_nices(child.pid()), all(2, 0));
}

TEST(LinuxProcessControl, ImagePathIsTheRunningProgramsFileAndNothingOnceItEnded) {
  os::Launch launch;
  launch.program = "/bin/sleep";
  launch.args = {"30"};
  std::string error;
  auto child = os::start_child(launch, &error);
  ASSERT_TRUE(child) << error;
  const std::uint32_t pid = child->pid();

  // The expected path is resolved first, since /bin or sleep itself may be a link.
  EXPECT_EQ(control().image_path(pid), std::filesystem::canonical("/bin/sleep").string());

  child->kill();
  ASSERT_TRUE(child->wait(5s));
  EXPECT_EQ(control().image_path(pid), std::nullopt);
}

}  // namespace
}  // namespace lw
