// `lidwarden install [--remove]`: schedules the safety watchdog (lidwarden-app watchdog
// every minute) itself, without the app, so it also works when the app's own attempts
// failed or the app is not running; --remove takes the task and the start at login out.
#pragma once

#include <filesystem>
#include <optional>

#include "os/desktop.h"
#include "os/scheduler.h"
#include "run.h"

namespace lw::cli {

// Against the given machine, for this tool at `running`: the task runs the lidwarden-app
// beside it. Removing also takes away the app's Start-menu `shortcut` (notify/shortcut.h),
// when one is given and is the app's. Returns the exit code (0 done, 1 failed, with the
// reason on standard error).
int run_install(bool remove, os::TaskScheduler& scheduler, os::Registry& registry,
                const std::filesystem::path& running, Console& console,
                const std::optional<std::filesystem::path>& shortcut = std::nullopt);

// Against the machine the app runs on: the simulated laptop LIDWARDEN_MACHINE names, else
// the real one.
int run_install(bool remove, Console& console);

// `install --open-at-login` (the Windows installer's finish page): openAtLogin on in
// config.json and the Run value written, while the app is not running.
int run_open_at_login(Console& console);

// `install --shortcut` (the Windows installer): the Start-menu shortcut to the app beside
// this tool, carrying the app's notification id.
int run_shortcut(Console& console);

}  // namespace lw::cli
