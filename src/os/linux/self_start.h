// How Linux starts this program on its own, standing in for the Windows tools the
// behaviour is written against: a scheduled task becomes a systemd user timer and
// service, and a value under the Run key an XDG autostart entry.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/desktop.h"
#include "os/os.h"
#include "os/scheduler.h"

namespace lw::os::linux_start {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; nothing without a home.
std::optional<std::filesystem::path> config_home(Environment& env);

// ---- systemd user units ----

// The units' name for a task: ASCII letters and digits lower-cased, every run of other
// characters one "-" ("Lidwarden Watchdog" gives "lidwarden-watchdog").
std::string unit_name(std::string_view task_name);

// ExecStart's value: the program and every argument in double quotes. systemd refuses a
// program path with a double quote, an apostrophe, a backslash or a control character,
// so such a path gives nothing, as does a control character in an argument.
std::optional<std::string> exec_start(std::string_view program, const std::vector<std::string>& args);

// The service that runs the task once (for at most a minute), and the timer that starts
// it every minute, also to catch up on a minute missed while the laptop slept.
std::string service_unit(std::string_view description, std::string_view exec_start_value);
std::string timer_unit(std::string_view description);

// Tasks as systemd user units in $XDG_CONFIG_HOME/systemd/user (else ~/.config/...),
// switched with `systemctl --user`. Without a systemd user instance for this login every
// command fails with a sentence saying so.
std::unique_ptr<TaskScheduler> make_systemd_scheduler(Environment& env);

// ---- XDG autostart ----

// The autostart entry that runs `command` (a Windows command line as the Run key holds
// it: a program, in double quotes when it has spaces, then arguments) at login, shown as
// `name`. Nothing when a word holds a control character.
std::optional<std::string> autostart_entry(std::string_view name, std::string_view command);

// A registry that keeps only the Run key of HKEY_CURRENT_USER, each value as
// $XDG_CONFIG_HOME/autostart/<name>.desktop (else ~/.config/autostart); the name
// lower-cased, and only letters, digits, ".", "_", "-" and spaces taken (a space becomes
// "-"). Every other write is refused, and reads find nothing: the entry is written for the
// desktop, not read back.
std::unique_ptr<Registry> make_autostart_registry(Environment& env);

}  // namespace lw::os::linux_start
