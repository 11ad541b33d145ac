#include "power/watchdog_task.h"

#include <system_error>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/utf16.h"
#include "common/xml_text.h"
#include "os/os.h"
#include "settings/files.h"

namespace lw {
namespace {

constexpr const char* kNoOwnPath = "Couldn't read the path of the running program";

// Windows Task Scheduler's namespace for task definitions (the 2004/02 schema, version 1.2).
constexpr const char* kTaskNamespace = "http://schemas.microsoft.com/windows/2004/02/mit/task";

}  // namespace

std::filesystem::path app_executable_beside(const std::filesystem::path& running) {
  std::filesystem::path app = running.parent_path() / "lidwarden-app";
  app += running.extension();
  std::error_code ec;
  return std::filesystem::is_regular_file(app, ec) ? app : running;
}

std::optional<std::filesystem::path> app_executable(std::string& error) {
  const auto running = os::own_executable_path();
  if (!running) {
    error = kNoOwnPath;
    return std::nullopt;
  }
  return app_executable_beside(*running);
}

std::string watchdog_task_text(std::string_view executable) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"{}\">\n"
      "  <RegistrationInfo><Description>Puts apps and power settings back if Lidwarden stops "
      "unexpectedly.</Description></RegistrationInfo>\n"
      "  <Triggers>\n"
      "    <TimeTrigger>\n"
      "      <StartBoundary>2025-01-01T00:00:00</StartBoundary>\n"
      "      <Enabled>true</Enabled>\n"
      "      <Repetition><Interval>PT1M</Interval><StopAtDurationEnd>false</StopAtDurationEnd></Repetition>\n"
      "    </TimeTrigger>\n"
      "  </Triggers>\n"
      "  <Principals><Principal id=\"Author\"><LogonType>InteractiveToken</LogonType>"
      "<RunLevel>LeastPrivilege</RunLevel></Principal></Principals>\n"
      "  <Settings>\n"
      "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
      "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
      "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
      "    <StartWhenAvailable>true</StartWhenAvailable>\n"
      "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
      "    <IdleSettings><StopOnIdleEnd>false</StopOnIdleEnd><RestartOnIdle>false</RestartOnIdle></IdleSettings>\n"
      "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
      "    <Enabled>true</Enabled>\n"
      "    <Hidden>true</Hidden>\n"
      "    <ExecutionTimeLimit>PT1M</ExecutionTimeLimit>\n"
      "    <Priority>7</Priority>\n"
      "  </Settings>\n"
      "  <Actions Context=\"Author\"><Exec><Command>{}</Command><Arguments>watchdog</Arguments></Exec></Actions>\n"
      "</Task>\n",
      kTaskNamespace, xml_escape(executable));
}

std::string watchdog_task_file(std::string_view executable) {
  return utf16le_with_bom(watchdog_task_text(executable));
}

std::optional<std::string> install_watchdog(os::TaskScheduler& scheduler, const std::filesystem::path& executable) {
  const std::filesystem::path file =
      scheduler.temp_folder() / fmt::format("lidwarden-task-{}.xml", os::current_process_id());
  std::error_code ignored;
  if (auto error = write_file_checked(file, watchdog_task_file(path_to_utf8(executable)), false)) {
    // Half a task file helps nobody, in the temporary folder or anywhere.
    std::filesystem::remove(file, ignored);
    return error;
  }
  const os::SchedulerOutcome outcome =
      scheduler.run({"/Create", "/F", "/TN", kWatchdogTaskName, "/XML", path_to_utf8(file)});
  std::filesystem::remove(file, ignored);
  if (!outcome.ok) return outcome.text;
  return std::nullopt;
}

std::optional<std::string> install_watchdog(os::TaskScheduler& scheduler) {
  std::string error;
  const auto executable = app_executable(error);
  if (!executable) return error;
  return install_watchdog(scheduler, *executable);
}

bool watchdog_installed(os::TaskScheduler& scheduler) {
  return scheduler.run({"/Query", "/TN", kWatchdogTaskName}).ok;
}

std::optional<std::string> remove_watchdog(os::TaskScheduler& scheduler) {
  const os::SchedulerOutcome outcome = scheduler.run({"/Delete", "/TN", kWatchdogTaskName, "/F"});
  if (!outcome.ok) return outcome.text;
  return std::nullopt;
}

std::optional<std::string> set_start_at_login(os::Registry& registry, bool on) {
  if (!on) {
    (void)registry.delete_value(kRunKey, kRunValueName);
    return std::nullopt;
  }
  std::string error;
  const auto executable = app_executable(error);
  if (!executable) return error;
  // Quoted, so a path with spaces is one program rather than a program and arguments.
  if (!registry.set_string(kRunKey, kRunValueName, "\"" + path_to_utf8(*executable) + "\"")) return kStartupFailure;
  return std::nullopt;
}

void install_watchdog_at_first_start(os::TaskScheduler& scheduler, const std::filesystem::path& data_dir,
                                     std::int64_t now_unix) {
  const std::filesystem::path marker = data_dir / kInstalledFile;
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return;
  if (install_watchdog(scheduler)) return;
  (void)write_atomic(marker, std::to_string(now_unix));
}

std::optional<std::string> check_watchdog(os::TaskScheduler& scheduler, bool& attempted) {
  if (watchdog_installed(scheduler)) return std::nullopt;
  if (!attempted) {
    attempted = true;
    (void)install_watchdog(scheduler);
    if (watchdog_installed(scheduler)) return std::nullopt;
  }
  return std::string(kWatchdogMissing);
}

}  // namespace lw
