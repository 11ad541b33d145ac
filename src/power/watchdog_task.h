// The safety watchdog's scheduled task ("Lidwarden Watchdog", lidwarden-app watchdog every
// minute) and the start at login through the Run key. The engine installs the task at its
// first start and checks it now and then; the companion tool installs and removes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/desktop.h"
#include "os/scheduler.h"

namespace lw {

inline constexpr const char* kWatchdogTaskName = "Lidwarden Watchdog";
inline constexpr const char* kInstalledFile = "installed";
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValueName = "Lidwarden";
inline constexpr const char* kStartupFailure = "Couldn't add Lidwarden to startup apps";
inline constexpr const char* kWatchdogMissing =
    "The safety watchdog isn't installed, so a crash wouldn't be cleaned up automatically. Run `lidwarden install`.";

// The program the task and the Run value start: lidwarden-app (with the running program's
// extension, .exe on Windows) beside `running` when that file exists, else `running`.
std::filesystem::path app_executable_beside(const std::filesystem::path& running);
// The same for the running program; the error text when its path cannot be read.
std::optional<std::filesystem::path> app_executable(std::string& error);

// The task definition for `executable` (UTF-8) as text, line by line, the path
// XML-escaped; and as the file handed to the scheduler: UTF-16 LE with a byte-order mark.
std::string watchdog_task_text(std::string_view executable);
std::string watchdog_task_file(std::string_view executable);

// Creates or replaces the task, handing the definition over through
// lidwarden-task-<pid>.xml in the temporary folder. Nothing, or the error text.
std::optional<std::string> install_watchdog(os::TaskScheduler& scheduler, const std::filesystem::path& executable);
std::optional<std::string> install_watchdog(os::TaskScheduler& scheduler);
bool watchdog_installed(os::TaskScheduler& scheduler);
// Deletes the task; nothing, or the error text (also when there was none).
std::optional<std::string> remove_watchdog(os::TaskScheduler& scheduler);

// On: the Run value "Lidwarden" holds the quoted program path; kStartupFailure when it
// cannot be written (or the program path's error text). Off: the value goes, errors
// ignored.
std::optional<std::string> set_start_at_login(os::Registry& registry, bool on);

// Engine start-up: without the installed marker, install the task; on success write the
// marker (the Unix seconds, no line end). A failure leaves no marker, so the next start
// tries again.
void install_watchdog_at_first_start(os::TaskScheduler& scheduler, const std::filesystem::path& data_dir,
                                     std::int64_t now_unix);

// The periodic check: the warning to show, nothing while the task is there. Only the
// first check of a run that finds the task missing (`attempted` still false) tries to
// install it again.
std::optional<std::string> check_watchdog(os::TaskScheduler& scheduler, bool& attempted);

}  // namespace lw
