// The simulated laptop's answers to the OS seam, each reading the machine's document.
// Internal to os/sim: SimMachine builds them and hands them out through Os.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/json_file.h"
#include "os/desktop.h"
#include "os/os.h"
#include "os/power.h"
#include "os/process_control.h"
#include "os/scheduler.h"

namespace lw::os {

class SimMachine;

// "clock": fixed_unix (null: the real clock) and offset_seconds, which moves both clocks.
class SimClock : public Clock {
 public:
  explicit SimClock(SimMachine& machine) : machine_(machine) {}
  std::int64_t unix_seconds() override;
  std::int64_t monotonic_ms() override;

 private:
  SimMachine& machine_;
};

// "environment": a string overrides, null unsets, anything else falls through to the
// real environment.
class SimEnvironment : public Environment {
 public:
  explicit SimEnvironment(SimMachine& machine) : machine_(machine) {}
  std::optional<std::string> get(const std::string& name) override;
  bool get_into(const std::string& name, std::string& value) override;

 private:
  SimMachine& machine_;
};

// "processes": listed processes answer for their pid; any other pid is a real process
// (the program's own instances among them).
class SimProcesses : public Processes {
 public:
  explicit SimProcesses(SimMachine& machine) : machine_(machine) {}
  std::uint32_t own_pid() override;
  FileTime own_start() override;
  std::optional<FileTime> running_start(std::uint32_t pid) override;
  std::vector<ProcessInfo> snapshot() override;
  void snapshot_into(std::vector<ProcessInfo>& out) override;
  // Listed in "programs.started"; nothing really starts.
  bool start_program(const std::string& program, const std::vector<std::string>& args) override;
  // Slowing and pausing change the listed processes' members; a pid the file does not
  // list is refused, so a simulation never touches a real process.
  ProcessControl& control() override;
  // How many times the program asked about or changed one process through the calls
  // above, other than the snapshot.
  std::uint64_t process_calls() const { return calls_.load(); }

 private:
  // With "real_processes" the list and every change come from the real system.
  bool real();
  Processes& native();
  friend class SimProcessControl;
  // CPU time a process with "busy_percent" gained while this machine watched it.
  struct Busy {
    FileTime start = 0;
    std::int64_t seen_ms = 0;  // simulated monotonic time of the last snapshot
    std::uint64_t gained_ns = 0;
    std::uint64_t pass = 0;
  };
  std::uint64_t busy_gain(std::uint32_t pid, FileTime start, double percent, std::int64_t now_ms);

  SimMachine& machine_;
  std::unordered_map<std::uint32_t, Busy> busy_;
  std::uint64_t pass_ = 0;
  // The power window's thread may ask too, at the session's end.
  std::atomic<std::uint64_t> calls_{0};
  std::once_flag control_made_;
  std::unique_ptr<ProcessControl> control_;
  std::unique_ptr<Processes> native_;
  std::optional<FileTime> own_start_;  // read once: it cannot change
  // The command line last split for each place in the snapshot, and its words, so an
  // unchanged line is not split again.
  struct SplitLine {
    std::string line;
    std::vector<std::string> words;
  };
  std::vector<SplitLine> split_lines_;
};

// One instance per simulated machine: a lock beside its file, so tests with machines of
// their own never meet each other's instances.
class SimInstance : public SingleInstance {
 public:
  explicit SimInstance(SimMachine& machine) : machine_(machine) {}
  bool acquire(const std::filesystem::path& data_dir) override;

 private:
  SimMachine& machine_;
  bool taken_ = false;
  std::unique_ptr<FileLock> lock_;
};

// "power", "power_requests", "capabilities", "lid", "displays", "session".
std::unique_ptr<Power> make_sim_power(SimMachine& machine);

// "registry" and "notifications".
std::unique_ptr<Registry> make_sim_registry(SimMachine& machine);
std::unique_ptr<Notifier> make_sim_notifier(SimMachine& machine);

// "scheduled_tasks".
std::unique_ptr<TaskScheduler> make_sim_scheduler(SimMachine& machine);

// The session the program itself runs in ("session.id", 1 when absent), and whether a
// listed process runs in it (a process without "session" runs in none).
std::uint64_t own_session_id(const OrderedJson& doc);
bool in_own_session(const OrderedJson& process, std::uint64_t own_session);
// Whether a listed process runs as the program's own user: its "user" (the owner of its
// token; the session's user when absent) equals "session.user".
bool runs_as_own_user(const OrderedJson& process, const OrderedJson& doc);
// The default laptop's user, as Windows writes a user's SID.
inline constexpr const char* kSimUser = "S-1-5-21-3623811015-3361044348-30300820-1013";

// The resume timer and sleep, inside change(): set (due as SetWaitableTimer takes it;
// false when the machine cannot wake for timers), cancel, and a granted sleep, which with
// "sleep.sleeps" lasts until a timer that may wake the laptop fires.
bool sim_set_wake_timer(OrderedJson& doc, std::int64_t due);
void sim_cancel_wake_timer(OrderedJson& doc);
void sim_sleep(OrderedJson& doc);

// "power.overlay": a flag of it, the power mode of a source (nothing: the source in force),
// and setting one (false while the machine refuses writes).
bool sim_overlay_flag(const OrderedJson& doc, const char* name);
std::optional<Guid> sim_overlay(const OrderedJson& doc, std::optional<bool> ac);
bool sim_set_overlay(OrderedJson& doc, std::optional<bool> ac, const Guid& mode);

// "performance_counters": the processor performance limit and the thermal zones.
HeatCounters sim_heat_counters(const OrderedJson& doc);
void sim_heat_counters_into(const OrderedJson& doc, HeatCounters& out);

// The simulated time in milliseconds since the Unix epoch, as SimClock sees it, for code
// that stamps the document from inside change().
std::int64_t sim_unix_ms(const OrderedJson& doc);

}  // namespace lw::os
