#include "install.h"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "app/backend_choice.h"
#include "commands.h"
#include "common/paths.h"
#include "heartbeat.h"
#include "notify/shortcut.h"
#include "notify/toasts.h"
#include "os/shortcut.h"
#include "requester.h"
#include "settings/files.h"
#include "settings/store.h"
#include "os/sim/sim_machine.h"
#include "power/watchdog_task.h"

namespace lw::cli {
namespace {

int install(os::TaskScheduler& scheduler, const std::filesystem::path& running, Console& console) {
  const std::filesystem::path app = app_executable_beside(running);
  // Only the app knows the word watchdog: a task that started this tool would do nothing.
  if (app == running) {
    console.err(fmt::format("lidwarden install: there is no {} in {}, so there is nothing to schedule. Keep "
                            "lidwarden and lidwarden-app in the same folder.\n",
                            path_to_utf8(std::filesystem::path("lidwarden-app") += running.extension()),
                            path_to_utf8(running.parent_path())));
    return kExitNoApp;
  }
  if (auto error = install_watchdog(scheduler, app)) {
    console.err(fmt::format("lidwarden install: couldn't install the safety watchdog: {}\n", *error));
    return kExitNoApp;
  }
  console.out(fmt::format("Installed the safety watchdog \"{}\": it runs {} watchdog every minute and puts the "
                          "power settings and apps back if Lidwarden stops unexpectedly.\n",
                          kWatchdogTaskName, path_to_utf8(app)));
  return kExitOk;
}

int remove(os::TaskScheduler& scheduler, os::Registry& registry, const std::optional<std::filesystem::path>& shortcut,
           Console& console) {
  int code = kExitOk;
  if (!watchdog_installed(scheduler)) {
    console.out(fmt::format("The safety watchdog \"{}\" wasn't installed.\n", kWatchdogTaskName));
  } else if (auto error = remove_watchdog(scheduler)) {
    console.err(fmt::format("lidwarden install: couldn't remove the safety watchdog: {}\n", *error));
    code = kExitNoApp;
  } else {
    console.out(fmt::format("Removed the safety watchdog \"{}\".\n", kWatchdogTaskName));
  }
  (void)set_start_at_login(registry, false);
  console.out("Lidwarden no longer starts at login.\n");
  if (shortcut && os::remove_app_shortcut(*shortcut, kAppUserModelId)) {
    console.out(fmt::format("Removed the Start-menu shortcut {}.\n", path_to_utf8(*shortcut)));
  }
  return code;
}

// The installer's "Open at login": config.json says so and the Run value is written, as
// the menu's tick does, so the two agree when the app starts. Only while the app is not
// running, which owns config.json then.
int open_at_login(os::Registry& registry, const std::filesystem::path& data_dir, std::int64_t now, Console& console) {
  if (!app_gone(data_dir)) {
    console.err("lidwarden install: Lidwarden is running; tick \"Open at login\" in its menu instead.\n");
    return kExitNoApp;
  }
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  ConfigStamp stamp;
  std::vector<Toast> notes;
  Config config = load_config_at_start(data_dir, now, stamp, notes);
  if (!config.open_at_login) {
    config.open_at_login = true;
    if (auto error = write_config(data_dir, config, stamp)) {
      console.err(fmt::format("lidwarden install: couldn't save config.json: {}\n", *error));
      return kExitNoApp;
    }
  }
  if (auto error = set_start_at_login(registry, true)) {
    console.err(fmt::format("lidwarden install: {}\n", *error));
    return kExitNoApp;
  }
  console.out("Lidwarden starts at login.\n");
  return kExitOk;
}

// The machine's own environment, for where the Start-menu shortcut is.
class RealEnvironment : public os::Environment {
 public:
  std::optional<std::string> get(const std::string& name) override { return os::real_env(name); }
};

}  // namespace

int run_shortcut(Console& console) {
  // On a simulated laptop its own folders, as everywhere the tool finds the person's: a
  // trial never touches the real Start menu.
  RealEnvironment real;
  const auto machine = simulated_machine_file() ? os::make_sim_backend(*simulated_machine_file()) : nullptr;
  os::Environment& env = machine ? machine->os().env : static_cast<os::Environment&>(real);
  const auto running = os::own_executable_path();
  const std::filesystem::path app = running ? app_executable_beside(*running) : std::filesystem::path();
  if (!running || app == *running) {
    console.err("lidwarden install: there is no lidwarden-app beside this program to make a shortcut to.\n");
    return kExitNoApp;
  }
  // The same shortcut the app makes at its start, made now so that it is there at once.
  if (auto error = make_app_shortcut(env, app)) {
    console.err(fmt::format("lidwarden install: couldn't make the Start-menu shortcut: {}\n", *error));
    return kExitNoApp;
  }
  const auto file = app_shortcut_file(env);
  if (!file || !os::read_app_shortcut(*file)) {
    console.out("There is no Start menu on this system, so there is no shortcut to make.\n");
    return kExitOk;
  }
  console.out(fmt::format("The Start-menu shortcut is {}.\n", path_to_utf8(*file)));
  return kExitOk;
}

int run_open_at_login(Console& console) {
  try {
    if (auto file = simulated_machine_file()) {
      const auto machine = os::make_sim_backend(*file);
      return open_at_login(machine->os().registry, data_dir_location(machine->os().env),
                           machine->os().clock.unix_seconds(), console);
    }
    const auto registry = os::make_native_registry();
    return open_at_login(*registry, app_data_dir(), app_clock_now(), console);
  } catch (const std::exception& e) {
    console.err(fmt::format("lidwarden install: {}\n", e.what()));
  }
  return kExitNoApp;
}

int run_install(bool remove_it, os::TaskScheduler& scheduler, os::Registry& registry,
                const std::filesystem::path& running, Console& console,
                const std::optional<std::filesystem::path>& shortcut) {
  return remove_it ? remove(scheduler, registry, shortcut, console) : install(scheduler, running, console);
}

int run_install(bool remove_it, Console& console) {
  try {
    const auto running = os::own_executable_path();
    if (!running) {
      console.err("lidwarden install: can't read where this program is, so there is nothing to schedule.\n");
      return kExitNoApp;
    }
    if (auto file = simulated_machine_file()) {
      const auto machine = os::make_sim_backend(*file);
      // The simulated laptop's app makes no real shortcut, so none is taken away.
      return run_install(remove_it, machine->os().scheduler, machine->os().registry, *running, console);
    }
    const auto scheduler = os::make_native_scheduler();
    const auto registry = os::make_native_registry();
    RealEnvironment env;
    return run_install(remove_it, *scheduler, *registry, *running, console, app_shortcut_file(env));
  } catch (const std::exception& e) {
    console.err(fmt::format("lidwarden install: {}\n", e.what()));
  } catch (...) {
    console.err("lidwarden install: failed\n");
  }
  return kExitNoApp;
}

}  // namespace lw::cli
