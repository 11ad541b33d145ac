// The system's task scheduler, which starts this program on its own (the safety watchdog
// every minute), shaped like schtasks.exe, the tool the behaviour is written against.
// Start at login goes through the registry's Run key (os/desktop.h).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "os/desktop.h"

namespace lw::os {

// What one scheduler command gave: its standard output when it succeeded (exit code 0),
// otherwise the error text.
struct SchedulerOutcome {
  bool ok = false;
  std::string text;
};

// Engine thread, the watchdog and the companion tool; one caller at a time.
class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // Runs schtasks.exe with these arguments, each passed as one argument, no window shown.
  // A failure's text is "schtasks.exe: " followed by what the command printed, or the
  // system's reason it could not be run. Systems without schtasks.exe stand in for the
  // commands this program uses: /Create /F /TN <name> /XML <file>, /Query /TN <name> and
  // /Delete /TN <name> /F.
  virtual SchedulerOutcome run(const std::vector<std::string>& args) = 0;
  // The user's folder for temporary files, where a task definition is handed over.
  virtual std::filesystem::path temp_folder() = 0;
};

// The real system's scheduler and registry on their own, for the companion tool, which
// needs no other part of the machine (on Linux: the systemd user instance, and the Run
// key's values as autostart entries).
std::unique_ptr<TaskScheduler> make_native_scheduler();
std::unique_ptr<Registry> make_native_registry();

}  // namespace lw::os
