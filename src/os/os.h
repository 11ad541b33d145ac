// The seam to the operating system. Everything the program asks of the system goes
// through these interfaces; portable code above them never includes a system header.
//
// Two kinds of things live here:
//  - interfaces bundled in `Os`: the machine itself (clocks, processes, the UI loop, and
//    later power, battery, displays, registry...). The native backend and the simulated
//    laptop both implement them.
//  - free functions for plain platform services that are the same whether the machine is
//    real or simulated (files in the data directory, thread names, the own executable).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/menu_item.h"

namespace lw::os {

// 100-nanosecond units since 1601-01-01 UTC (a Windows FILETIME as one number), on every
// system, so process identities mean the same everywhere. 0 means unknown.
using FileTime = std::uint64_t;
inline constexpr FileTime kUnixEpochAsFileTime = 116444736000000000ULL;

// Clocks. Any thread may call them.
class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock, whole Unix seconds.
  virtual std::int64_t unix_seconds() = 0;
  // Monotonic milliseconds from an arbitrary origin, running on while the machine sleeps;
  // only differences mean anything.
  virtual std::int64_t monotonic_ms() = 0;
};

// Environment variables. Any thread.
class Environment {
 public:
  virtual ~Environment() = default;
  // The value, or nothing when the variable is unset.
  virtual std::optional<std::string> get(const std::string& name) = 0;
  // The same into `value`, in the room it has; false (and `value` untouched) when unset.
  virtual bool get_into(const std::string& name, std::string& value) {
    auto found = get(name);
    if (found) value = std::move(*found);
    return found.has_value();
  }
};

// One process as the system lists it.
struct ProcessInfo {
  std::string name;               // app name of the executable (app_name_of form)
  std::vector<std::string> args;  // command-line words; only for script runtimes (and Codex) in our session
  std::optional<std::string> path;  // full image path; only for our session, when readable
  std::uint64_t cpu_time_ns = 0;  // kernel plus user time; 0 when unreadable
  FileTime start = 0;             // creation time; 0 when unknown
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  bool same_session = false;      // runs in this program's session as its user (another account's
                                  // program in the same desktop session is not)
  // The script a runtime runs, resolved through its links (npm puts a link to the
  // package's script in node_modules/.bin and on PATH): only when the script word is one.
  std::optional<std::string> script;
  // Which reading of the process `name`, `args`, `path`, `script` and `same_session` come
  // from: a backend that keeps what it read of a process takes a new number from
  // new_process_reading each time it reads them afresh, so two entries with the same
  // number say the same in those fields, and what is worked out from them alone can be
  // kept from one snapshot to the next. 0: no such number (work it out every time).
  std::uint64_t reading = 0;
  bool operator==(const ProcessInfo&) const = default;
};

// A number no reading of this run had before; never 0. Any thread.
inline std::uint64_t new_process_reading() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Starts a program for the person (an editor, a file browser) and lets it run on its own:
// nothing waits for it or ends it. A bare name is looked up the way the system looks up
// commands. False when it cannot be started.
bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

class ProcessControl;  // os/process_control.h

// Processes. Engine thread and watchdog.
class Processes {
 public:
  virtual ~Processes() = default;
  virtual std::uint32_t own_pid() = 0;
  // Creation time of this process; 0 when it cannot be read.
  virtual FileTime own_start() = 0;
  // Creation time of a process that is still running; nothing when it is not running,
  // cannot be opened, or its times cannot be read.
  virtual std::optional<FileTime> running_start(std::uint32_t pid) = 0;
  // Every process but the system's own (pids 0 to 4), in the order the system lists them.
  // Never fails: on trouble it returns what it has, possibly nothing.
  virtual std::vector<ProcessInfo> snapshot() = 0;
  // The same into `out`. The backends reuse its entries, so that a process keeping its
  // place copies its texts into the room they had and an unchanged machine costs no
  // allocation.
  virtual void snapshot_into(std::vector<ProcessInfo>& out) { out = snapshot(); }
  // Starts a program for the person (Notepad with the settings file, Explorer with the
  // data folder) without waiting for it; false when it cannot be started.
  virtual bool start_program(const std::string& program, const std::vector<std::string>& args) {
    return start_detached(program, args);
  }
  // Slowing and pausing processes (os/process_control.h).
  virtual ProcessControl& control();
};

// One instance of the tray application per user logon.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Takes the instance lock for the rest of the process's life. False when another
  // instance holds it or the lock cannot be made. Backends that need a folder for the
  // lock and have no better place use `data_dir`.
  virtual bool acquire(const std::filesystem::path& data_dir) = 0;
};

// Receives the user events of the UI loop, on the UI (main) thread.
class UiHandler {
 public:
  virtual ~UiHandler() = default;
  virtual void on_start() {}
  virtual void on_model_changed() = 0;
  virtual void on_menu_item(const std::string& id) { (void)id; }
  virtual void on_tray_click() {}
  // The wake-up asked for with UiLoop::wake_after.
  virtual void on_wake() {}
};

// The UI event loop. Created and run on the main thread; post_* may be called from any
// thread.
class UiLoop {
 public:
  virtual ~UiLoop() = default;
  virtual void post_model_changed() = 0;
  // Runs until stop(); the tray application never stops it.
  virtual void run(UiHandler& handler) = 0;
  virtual void stop() = 0;

  // The notification-area icon, called on the UI thread while run() runs. A loop without
  // a tray (headless Linux) ignores them.
  // `state` is the icon state the picture shows (0 idle, 1 keeping awake, 2 blocked);
  // `draw(side)` paints it side x side pixels of 8-bit RGBA, rows top to bottom, at the
  // size the tray wants. The loop keeps `draw` and calls it again on the UI thread when
  // that size changes (the taskbar moved to a screen of another scale).
  using TrayPainter = std::function<std::vector<std::uint8_t>(int side)>;
  virtual void set_tray_icon(int state, const TrayPainter& draw) {
    (void)state;
    (void)draw;
  }
  virtual void set_tray_tooltip(const std::string& text) { (void)text; }
  // Replaces the icon's menu with this tree.
  virtual void install_tray_menu(const std::vector<MenuItem>& tree) { (void)tree; }
  // Changes, in the installed menu, the label (and for check items the check mark) of
  // each entry with the id of one of these; kinds and children are not looked at.
  virtual void update_tray_entries(const std::vector<MenuItem>& entries) { (void)entries; }
  // Takes the icon out of the notification area for good, from any thread, waiting until
  // it is gone (a short bound): the process is about to end, and an icon whose process
  // ended without removing it stays there, dead, until the pointer passes over it.
  virtual void withdraw_tray() {}
  // Calls the handler's on_wake() once, `delay` from now; a later call replaces it.
  virtual void wake_after(std::chrono::milliseconds delay) { (void)delay; }
};

class Power;     // os/power.h
class Registry;  // os/desktop.h
class Notifier;  // os/desktop.h
class TaskScheduler;  // os/scheduler.h

// The machine the program runs on. References stay valid as long as the owner lives.
struct Os {
  Clock& clock;
  Environment& env;
  Processes& processes;
  SingleInstance& instance;
  UiLoop& ui;
  Power& power;
  Registry& registry;
  Notifier& notifier;
  TaskScheduler& scheduler;
};

// Owns one backend and exposes it as `Os`.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Os& os() = 0;
  // Text a person should see about the backend's own trouble (for example a machine file
  // that cannot be read); empty when all is well.
  virtual std::string problem() { return {}; }
};

// The real machine.
std::unique_ptr<Backend> make_native_backend();
// The real machine's process list alone (a simulated laptop may run on it).
std::unique_ptr<Processes> make_native_processes();

// ---- Platform services (native implementation on both the real and simulated machine) ----

// Names the calling thread, for debuggers and process listings.
void set_thread_name(std::string_view name);

// Full path of the running executable; nothing when it cannot be determined.
std::optional<std::filesystem::path> own_executable_path();

// Writes `content` to `path` as a new file that only this user may read (0600 on Linux),
// and with `flush` makes sure it reached the disk. Whatever stood under the name before,
// a file or a link, is replaced by the new file and never written through. Returns the
// error text of the first failing step.
std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view content,
                                      bool flush);

// A file's last-write time at the system's full precision (the C++ library rounds it to
// whole seconds on Windows) and its size; nothing when it cannot be read.
struct FileStamp {
  FileTime write_time = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Moves `from` over `to`, replacing an existing file.
std::optional<std::string> replace_file(const std::filesystem::path& from,
                                        const std::filesystem::path& to);

// Holds an exclusive lock on a file for the life of the returned object (or the process).
class FileLock {
 public:
  virtual ~FileLock() = default;
};
// Nothing when another process holds the lock or the file cannot be opened.
std::unique_ptr<FileLock> try_lock_file(const std::filesystem::path& path);

// Ends the process at once with the given exit code; files already written stay written.
[[noreturn]] void end_process(int code);

// This process's id, for temporary file names.
std::uint32_t current_process_id();

// Where the data directory goes on this system when neither APPDATA nor USERPROFILE is
// set; nothing where the portable rule applies unchanged (Windows).
class Environment;
std::optional<std::filesystem::path> platform_data_home(Environment& env);

// Creation time of a running process on the real system (see Processes::running_start).
std::optional<FileTime> real_running_start(std::uint32_t pid);

// The user's home folder where the system has one besides USERPROFILE (Linux: HOME);
// nothing on Windows.
std::optional<std::filesystem::path> platform_home(Environment& env);

// The newest last-write time among the entries below `dir`: a depth-first walk where the
// folder's own entries are level 1 and folders are entered while the level is below
// `max_depth`; each entry read takes one from `budget` and the walk stops when it is used
// up; names beginning with "." are skipped (not counted, not entered); links and
// junctions are not entered. Nothing when no entry was counted.
std::optional<FileTime> newest_write_time_under(const std::filesystem::path& dir, int max_depth,
                                                std::size_t budget);

// Tells whether anything below a folder changed, from the system's change
// notifications, so the walk above runs only when it can find something new.
class TreeWatch {
 public:
  virtual ~TreeWatch() = default;
  // True when something below the folder changed since the previous call, when the
  // notifications overflowed, or when they cannot be had (then every call is true).
  virtual bool changed() = 0;
};
std::unique_ptr<TreeWatch> watch_tree(const std::filesystem::path& dir, int max_depth);

// Real environment variables (used by backends and by the simulated laptop's fall-back).
std::optional<std::string> real_env(const std::string& name);
bool real_env_into(const std::string& name, std::string& value);

// The program's arguments after its own path, in UTF-8. On Windows `argv` holds them in
// the ANSI code page, which loses every character outside it, so they are read again
// from the UTF-16 command line there.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// A started child process, for the companion tool's helpers and for tests that start the
// built executables.
class Child {
 public:
  virtual ~Child() = default;
  virtual std::uint32_t pid() const = 0;
  // Exit code once the process ended within `timeout`, nothing otherwise.
  virtual std::optional<int> wait(std::chrono::milliseconds timeout) = 0;
  // Ends it at once (SIGKILL or TerminateProcess).
  virtual void kill() = 0;
  // Everything the child wrote to standard output, once it ended (when captured).
  virtual std::string output() = 0;
  // Everything the child wrote to standard error, once it ended (when captured).
  virtual std::string error_output() = 0;
};
struct Launch {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Variables set (or, with an empty optional, removed) for the child on top of ours.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool capture_output = false;
  bool capture_errors = false;
};
// Nothing plus the error text in `error` when the program cannot be started.
std::unique_ptr<Child> start_child(const Launch& launch, std::string* error = nullptr);

// ---- Folders handled without following links (the request and reply folders) ----
//
// Other programs drop files into these folders, so nothing found there is trusted: a
// link or junction in place of the folder or of an entry is never followed, whatever it
// points at.

// What an entry is in itself: a link or junction (a reparse point of the name-surrogate
// kind on Windows) is a link whatever it points at.
enum class EntryKind : std::uint8_t { file, folder, link, other };

struct FolderEntry {
  std::string name;  // UTF-8 (on Windows, a name that is not valid UTF-16 comes out altered)
  std::filesystem::path::string_type native_name;  // exactly as listed: read() and remove() use it
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  FileTime write_time = 0;  // the entry's own last write, at the system's full precision
  // Belongs to the user this program runs as (always, where the folder's access rules
  // keep others out: Windows).
  bool owned = true;
};

// One folder, opened for the life of the object. The engine thread uses it.
class LinkFreeFolder {
 public:
  // Opens `parent`/`name`, where `name` is one plain ASCII component. Not open when the
  // folder is missing, is no folder, or is itself a link or junction (a link there could
  // point the reads and deletes anywhere). A missing folder costs one failed system call
  // and no allocation.
  LinkFreeFolder(const std::filesystem::path& parent, std::string_view name);
  ~LinkFreeFolder();
  LinkFreeFolder(const LinkFreeFolder&) = delete;
  LinkFreeFolder& operator=(const LinkFreeFolder&) = delete;

  bool is_open() const;
  // Appends every entry but "." and ".." to `out`, in the order the system lists them;
  // false when the folder is not open or cannot be listed.
  bool list(std::vector<FolderEntry>& out);
  // The same one entry at a time, for folders that may hold many: nothing is kept but the
  // entry being looked at.
  bool each(const std::function<void(const FolderEntry&)>& visit);
  // The whole content of the entry when it is a plain file of at most `limit` bytes,
  // opened without following a link; nothing otherwise or when it cannot be read.
  std::optional<std::string> read(const FolderEntry& entry, std::size_t limit);
  // Deletes the entry: a file, a link itself (never what it points at), or a folder with
  // everything in it (links inside are deleted as links, never entered). True when the
  // entry is gone afterwards, also when someone else deleted it first.
  bool remove(const FolderEntry& entry);

 private:
  std::filesystem::path dir_;  // where the system works by path (Windows), once open
  std::intptr_t handle_ = -1;  // a descriptor (Linux) or a HANDLE (Windows); -1 when not open
  bool listed_ = false;
};

// Wakes a waiting thread when files arrive in a sub-folder, so the arrival is handled at
// once rather than at the next timed look. Destroying it stops and joins its thread.
class FolderWake {
 public:
  virtual ~FolderWake() = default;
};
// Calls `on_arrival` from a thread of its own whenever a file named "*.json" is renamed
// into `parent`/`folder` or made there (on Linux once it is written and closed), and once
// whenever that folder appears (it may be missing at first, and deleted and made again
// later). Several arrivals close together may give one call. What happens behind a link
// or junction in place of the folder is not watched. Nothing where the system gives no
// such notifications; the caller's timed look then stays the bound.
std::unique_ptr<FolderWake> wake_on_arrivals(const std::filesystem::path& parent, const std::string& folder,
                                             std::function<void()> on_arrival);

}  // namespace lw::os
