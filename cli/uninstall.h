// `lidwarden uninstall`: takes Lidwarden off this computer for the person, as far as a
// program can (the Windows uninstaller runs it too): quits the app and waits for it, puts
// back what a crashed run left, removes the watchdog task or timer and the start at
// login, the agent hooks (after asking) and Approve everything's changes, and says what
// stays: the data directory, unless asked to remove it, and the programs themselves.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "run.h"

namespace lw::cli {

struct UninstallChoices {
  bool yes = false;           // take the defaults without asking (scripts, the uninstaller)
  bool keep_hooks = false;
  bool keep_approve = false;  // leave Approve everything as it is
  bool remove_data = false;   // delete the data directory too (kept by default)
};

// The steps that reach beyond the request folder, apart so tests can follow them.
struct UninstallSteps {
  std::filesystem::path data_dir;
  // Runs the app's own crash check (lidwarden-app watchdog) and returns the word it
  // printed; nothing when the app isn't beside this tool or can't be started.
  std::function<std::optional<std::string>()> watchdog;
  // `lidwarden install --remove`, `lidwarden hooks remove all`: their exit codes.
  std::function<int(Console&)> remove_task_and_login;
  std::function<int(Console&)> remove_hooks;
  // Whether Approve everything is on, and turning it off: nothing on success, else why not.
  std::function<bool()> approve_on;
  std::function<std::optional<std::string>()> approve_off;
  // Where the programs are, for the closing line.
  std::filesystem::path programs_dir;
};

inline constexpr std::chrono::seconds kQuitWait{30};
// The app did not quit (or could not be asked), so nothing was removed: an uninstaller
// must not delete programs that still run.
inline constexpr int kExitStillRunning = 4;

int run_uninstall(const UninstallChoices& choices, Requester& requester, const UninstallSteps& steps,
                  Console& console);

// The same on this machine (the simulated laptop LIDWARDEN_MACHINE names, else the real one).
int run_uninstall(const UninstallChoices& choices, Requester& requester, Console& console);

}  // namespace lw::cli
