// The simulated laptop: a whole machine described by one JSON document, in memory for
// tests or in the file named by LIDWARDEN_MACHINE for the executables. People and tests
// change the document between ticks (close the lid, drain the battery, start a process,
// move the clock) and read back what the program did. docs/simulated-machine.md gives the
// format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/function_ref.h"
#include "common/json_file.h"
#include "os/os.h"
#include "os/desktop.h"
#include "os/power.h"
#include "os/scheduler.h"
#include "os/sim/sim_tray.h"
#include "os/queue_loop.h"

namespace lw::os {

// Windows' own plan and overlay identities, as the default laptop uses them.
inline constexpr const char* kBalancedPlan = "381b4222-f694-41f0-9685-ff5bb260df2e";
inline constexpr const char* kPowerSaverPlan = "a1841308-3541-4fab-bc81-f71556f20b4a";
inline constexpr const char* kNoOverlay = "00000000-0000-0000-0000-000000000000";
inline constexpr const char* kBestEfficiencyOverlay = "961cc777-2547-4f9d-8174-7d86181b8a7a";

// The power-plan settings the document knows: the name a plan's "settings" uses, and the
// Windows subgroup and setting GUIDs the power calls name it by. A plan lists them in
// this order.
struct PlanSetting {
  const char* name;
  const char* subgroup;
  const char* setting;
};
inline constexpr PlanSetting kPlanSettings[] = {
    {"lid_close_action", "4f971e89-eebd-4455-a8de-9e59040e7347", "5ca83367-6e45-459f-a27b-476b1d01c936"},
    {"standby_idle_seconds", "238c9fa8-0aad-41ed-83f4-97be242c8f20", "29f6c1db-86da-48c5-9fdb-f2b67b1f44da"},
    {"unattended_sleep_seconds", "238c9fa8-0aad-41ed-83f4-97be242c8f20", "7bc4a2f9-d8fc-4469-b07b-33eb785aaca0"},
    {"hibernate_idle_seconds", "238c9fa8-0aad-41ed-83f4-97be242c8f20", "9d7815a6-7ee4-497e-8888-515a05f02364"},
    {"display_idle_seconds", "7516b95f-f776-4464-8c53-06167f40cc99", "3c0bc021-c8a8-4e07-a973-6b14cbcb2b7e"},
    {"processor_boost_mode", "54533251-82be-4824-96c1-47b60b740d00", "be337238-0d82-4146-a960-4f3749d470c7"},
    {"wake_timers", "238c9fa8-0aad-41ed-83f4-97be242c8f20", "bd3b718a-0680-4d9d-8ab2-e1d2b4ac806d"},
    {"processor_max_state", "54533251-82be-4824-96c1-47b60b740d00", "bc5038f7-23e0-4960-96da-33abaf5935ec"},
};

// The machine a fresh simulation starts from: a laptop with a lid, a battery on 80%, four
// processors, the Balanced and Power saver plans, one built-in display, Explorer running
// and nothing done by the program yet. examples/laptop.json holds the same.
OrderedJson default_machine();

// One process as a test describes it; process_entry() turns it into the document's form.
struct SimProcess {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::string name;                        // image file name, e.g. "claude.exe"
  std::optional<std::string> path;         // full image path; nothing: unreadable
  std::optional<std::string> command_line; // nothing: unreadable
  std::uint32_t session = 1;               // the default laptop's user session
  std::optional<std::string> user;         // owner SID; nothing: the session's user
  FileTime start = 0;                      // add_process(): 0 means "started now"
  std::uint64_t cpu_ns = 0;
  bool access_denied = false;
};
OrderedJson process_entry(const SimProcess& process);

class MachineFile;

class SimMachine : public Backend {
 public:
  // In memory, starting from `state` (default_machine() when it is not an object).
  explicit SimMachine(OrderedJson state = nullptr);
  // Backed by a file: read now and whenever it changes; the program's changes are
  // written back to it. A missing file starts the default machine.
  explicit SimMachine(std::filesystem::path file);
  ~SimMachine() override;
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  Os& os() override { return os_; }
  std::string problem() override;

  // The machine file, when there is one.
  const std::optional<std::filesystem::path>& file() const { return file_path_; }

  // The current document (after picking up an outside edit of the file).
  OrderedJson snapshot();
  // Looks at the current document without copying it. `look` runs under the machine's
  // lock: it must not call back into the machine.
  void read(FunctionRef<void(const OrderedJson&)> look);
  // Changes the document as the machine's own behaviour (or the program acting on it)
  // would, then writes it back to the file. The change is applied to the freshest content,
  // so an outside edit made since the last read survives. If `change` throws, nothing
  // changes. Same rule as read(): no calls back into the machine from inside.
  void change(const std::function<void(OrderedJson&)>& change);

  // ---- Typed helpers for tests, all built on change() ----

  // Moves both clocks forward (a negative value moves them back).
  void advance_seconds(double seconds);
  // Closes or opens the lid, and the switch reports it.
  void set_lid_closed(bool closed);
  // Lists a running process; a start of 0 becomes the simulated now.
  void add_process(SimProcess process);
  // Marks every listed process with this pid as exited.
  void set_exited(std::uint32_t pid);
  // Overrides an environment variable; nothing makes it unset on the machine.
  void set_env(const std::string& name, const std::optional<std::string>& value);
  // Puts a battery in and sets what the power queries report: `percent` (0 to 100, or 255
  // unknown), the rate (negative while discharging), charging, and the AC line (1 when
  // plugged in, else 0). A known percent also sets the remaining capacity to match it.
  void set_battery(int percent, std::int32_t rate_mw, bool charging, bool plugged_in);
  // Sets every listed processor's frequency limit, as firmware lowers it when hot, and the
  // performance-limit counter to match where the machine has one.
  void set_processor_limit(std::uint32_t limit_mhz);
  // Queues a click for the program's tray: a menu entry, or the icon itself.
  void click_menu_item(const std::string& id);
  void click_tray_icon();

  QueueLoop& ui_loop() { return ui_; }
  // How many times the program asked about or changed a single process (running_start,
  // slowing, pausing, putting back) since the machine was made.
  std::uint64_t process_calls() const;

  // Runs `observe` (under the machine's lock, so it must not call back into the machine)
  // after every read of a fresh document and every change: what the power window would
  // be told about by the system, such as the lid switch.
  void set_observer(std::function<void(const OrderedJson&)> observe);

  // Makes "disk": {"full": true} real for this process: writes into `folder` (the
  // program's data directory) then fail as on a full disk (see set_disk_check). The
  // machine file's own writes never do. Undone when the machine goes.
  void fail_writes_when_full(std::filesystem::path folder);
  // Whether the document says the disk is full.
  bool disk_full();

 private:
  void refresh_locked();

  std::mutex mutex_;
  OrderedJson state_;
  std::optional<std::filesystem::path> file_path_;
  std::unique_ptr<MachineFile> file_;

  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Environment> env_;
  std::unique_ptr<Processes> processes_;
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<Power> power_;
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<TaskScheduler> scheduler_;
  std::function<void(const OrderedJson&)> observer_;
  SimTrayLoop ui_{*this};
  Os os_;
  bool disk_check_installed_ = false;
};

std::unique_ptr<Backend> make_sim_backend(const std::filesystem::path& file);

}  // namespace lw::os
