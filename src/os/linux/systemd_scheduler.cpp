// Scheduled tasks on Linux: a systemd user timer and service per task, installed with
// `systemctl --user`, each argument passed as its own (no shell in between).
#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "common/gcc12_string_warnings.h"
#include "common/paths.h"
#include "common/text.h"
#include "os/linux/self_start.h"
#include "os/task_command.h"

namespace lw::os::linux_start {
namespace {

constexpr const char* kProgram = "systemctl";

// The unit files' own escapes: a single line, and "%" starts a specifier.
std::string unit_text_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '%') {
      out += "%%";
    } else {
      out.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    }
  }
  return out;
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

std::optional<std::string> write_whole(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  if (auto error = write_file(temp, text, true)) return error;
  return replace_file(temp, path);
}

class SystemdScheduler : public TaskScheduler {
 public:
  explicit SystemdScheduler(Environment& env) : env_(env) {}

  SchedulerOutcome run(const std::vector<std::string>& args) override {
    const TaskCommand command = parse_task_command(args);
    if (command.verb == TaskCommand::Verb::kOther) {
      return fail("the scheduler here takes /Create, /Query or /Delete with /TN (got \"" + command.unknown + "\")");
    }
    const auto runtime = env_.get("XDG_RUNTIME_DIR");
    std::error_code ec;
    const bool instance =
        runtime && !runtime->empty() && std::filesystem::exists(path_from_utf8(*runtime) / "systemd" / "private", ec);
    if (!instance) {
      return fail(
          "no systemd user instance runs for this login (there is no $XDG_RUNTIME_DIR/systemd/private), so "
          "nothing can be scheduled here");
    }
    const auto home = config_home(env_);
    if (!home) return fail("neither XDG_CONFIG_HOME nor HOME is set, so there is no folder for the units");
    const std::filesystem::path folder = *home / "systemd" / "user";
    const std::string base = unit_name(command.name);
    const std::string timer = base + ".timer";
    const std::filesystem::path service_file = folder / (base + ".service");
    const std::filesystem::path timer_file = folder / timer;

    switch (command.verb) {
      case TaskCommand::Verb::kCreate: {
        const auto task = read_task_file(*command.xml);
        if (!task) return fail("can't read the task definition " + path_to_utf8(*command.xml));
        const auto exec = exec_start(task->command, split_words(task->arguments));
        if (!exec) {
          return fail("systemd can't start a program whose path has a quote, an apostrophe, a backslash or a "
                      "control character: " + task->command);
        }
        const std::string description = command.name + ": " + task->description;
        std::filesystem::create_directories(folder, ec);
        for (const auto& [file, text] : {std::pair{service_file, service_unit(description, *exec)},
                                         std::pair{timer_file, timer_unit(command.name)}}) {
          if (auto error = write_whole(file, text)) return fail("can't write " + path_to_utf8(file) + ": " + *error);
        }
        if (auto outcome = systemctl({"daemon-reload"}); !outcome.ok) return outcome;
        return systemctl({"enable", "--now", timer});
      }
      case TaskCommand::Verb::kQuery:
        return systemctl({"is-enabled", "--quiet", timer});
      case TaskCommand::Verb::kDelete: {
        if (!std::filesystem::exists(timer_file, ec) && !std::filesystem::exists(service_file, ec)) {
          return fail("there is no " + timer + " in " + path_to_utf8(folder));
        }
        SchedulerOutcome outcome = systemctl({"disable", "--now", timer});
        std::filesystem::remove(timer_file, ec);
        std::filesystem::remove(service_file, ec);
        const SchedulerOutcome reload = systemctl({"daemon-reload"});
        return outcome.ok ? reload : outcome;
      }
      case TaskCommand::Verb::kOther:
        break;
    }
    return fail("unknown command");
  }

  // The login's own runtime folder, which only this user can enter, before the shared /tmp.
  std::filesystem::path temp_folder() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      if (auto dir = env_.get(name); dir && !dir->empty()) return path_from_utf8(*dir);
    }
    return "/tmp";
  }

 private:
  static SchedulerOutcome fail(const std::string& why) { return {false, scheduler_failure(kProgram, "", why)}; }

  // `systemctl --user <args>`, found on PATH, with this scheduler's XDG_RUNTIME_DIR.
  SchedulerOutcome systemctl(std::vector<std::string> args) {
    Launch launch;
    launch.program = find_systemctl();
    launch.args = {"--user"};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.env = {{"XDG_RUNTIME_DIR", env_.get("XDG_RUNTIME_DIR")}};
    launch.capture_output = true;
    launch.capture_errors = true;
    std::string error;
    auto child = start_child(launch, &error);
    if (!child) return {false, std::string(kProgram) + ": " + error};
    const auto code = child->wait(std::chrono::minutes(1));
    if (!code) {
      child->kill();
      return fail("it did not finish within a minute");
    }
    if (*code != 0) return {false, scheduler_failure(kProgram, child->output(), child->error_output())};
    return {true, child->output()};
  }

  std::filesystem::path find_systemctl() {
    const std::string path = env_.get("PATH").value_or("/usr/bin:/bin");
    for (std::size_t start = 0; start <= path.size();) {
      const std::size_t end = std::min(path.find(':', start), path.size());
      if (end > start) {
        const auto candidate = path_from_utf8(path.substr(start, end - start)) / kProgram;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
      }
      start = end + 1;
    }
    return std::filesystem::path("/usr/bin") / kProgram;
  }

  Environment& env_;
};

}  // namespace

std::optional<std::filesystem::path> config_home(Environment& env) {
  if (auto dir = env.get("XDG_CONFIG_HOME"); dir && !dir->empty() && dir->front() == '/') return path_from_utf8(*dir);
  if (auto home = env.get("HOME"); home && !home->empty()) return path_from_utf8(*home) / ".config";
  return std::nullopt;
}

std::string unit_name(std::string_view task_name) {
  std::string out;
  bool gap = false;
  for (const char c : task_name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    const bool upper = c >= 'A' && c <= 'Z';
    if (!letter && !upper) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back('-');
    gap = false;
    out.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

LW_GCC12_STRING_WARNINGS_OFF
std::optional<std::string> exec_start(std::string_view program, const std::vector<std::string>& args) {
  for (const char c : program) {
    if (c == '"' || c == '\'' || c == '\\' || is_control(c)) return std::nullopt;
  }
  // In the program path only "%" needs doubling; systemd takes "$" there literally.
  std::string out = "\"" + unit_text_value(program) + "\"";
  for (const auto& arg : args) {
    out += " \"";
    for (const char c : arg) {
      if (is_control(c)) return std::nullopt;
      if (c == '"' || c == '\\') out.push_back('\\');
      if (c == '$' || c == '%') out.push_back(c);
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}
LW_GCC12_STRING_WARNINGS_ON

std::string service_unit(std::string_view description, std::string_view exec_start_value) {
  return "[Unit]\n"
         "Description=" + unit_text_value(description) + "\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=" + std::string(exec_start_value) + "\n"
         "TimeoutStartSec=1min\n";
}

std::string timer_unit(std::string_view description) {
  return "[Unit]\n"
         "Description=" + unit_text_value(description) + " every minute\n"
         "\n"
         "[Timer]\n"
         "OnCalendar=minutely\n"
         "AccuracySec=1s\n"
         "Persistent=true\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

std::unique_ptr<TaskScheduler> make_systemd_scheduler(Environment& env) {
  return std::make_unique<SystemdScheduler>(env);
}

}  // namespace lw::os::linux_start
