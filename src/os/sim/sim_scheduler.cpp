// The simulated laptop's task scheduler ("scheduled_tasks"): it understands the commands
// this program gives schtasks.exe and answers with schtasks.exe's own texts. The task
// definition file is a real file in the real temporary folder.
#include <system_error>

#include "os/scheduler.h"
#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"
#include "os/task_command.h"

namespace lw::os {
namespace {

constexpr const char* kProgram = "schtasks.exe";

SchedulerOutcome failure(const std::string& errors) { return {false, scheduler_failure(kProgram, "", errors)}; }

OrderedJson& tasks_of(OrderedJson& doc) {
  OrderedJson& scheduled = doc["scheduled_tasks"];
  if (!scheduled.is_object()) scheduled = {{"tasks", OrderedJson::object()}, {"refused", false}};
  OrderedJson& tasks = scheduled["tasks"];
  if (!tasks.is_object()) tasks = OrderedJson::object();
  return tasks;
}

class SimScheduler : public TaskScheduler {
 public:
  explicit SimScheduler(SimMachine& machine) : machine_(machine) {}

  SchedulerOutcome run(const std::vector<std::string>& args) override {
    const TaskCommand command = parse_task_command(args);
    // Read before taking the machine's turn: the file is the caller's, not the machine's.
    std::optional<TaskFile> file;
    if (command.verb == TaskCommand::Verb::kCreate) file = read_task_file(*command.xml);
    SchedulerOutcome outcome;
    const auto answer = [&](const OrderedJson& doc) {
      const OrderedJson* scheduled = get_member(doc, "scheduled_tasks");
      if (scheduled != nullptr && get_bool(*scheduled, "refused").value_or(false)) {
        outcome = failure("ERROR: Access is denied.");
        return false;
      }
      const OrderedJson* tasks = scheduled != nullptr ? get_member(*scheduled, "tasks") : nullptr;
      const bool exists = tasks != nullptr && tasks->is_object() && tasks->contains(command.name);
      switch (command.verb) {
        case TaskCommand::Verb::kCreate:
          if (!file) {
            outcome = failure("ERROR: The task XML is malformed.");
          } else if (exists && !command.force) {
            outcome = failure("ERROR: Cannot create a file when that file already exists.");
          } else {
            outcome = {true, "SUCCESS: The scheduled task \"" + command.name + "\" has successfully been created.\n"};
          }
          break;
        case TaskCommand::Verb::kQuery:
        case TaskCommand::Verb::kDelete:
          if (!exists) {
            outcome = failure("ERROR: The system cannot find the file specified.");
          } else if (command.verb == TaskCommand::Verb::kQuery) {
            outcome = {true, command.name + "\n"};
          } else {
            outcome = {true, "SUCCESS: The scheduled task \"" + command.name + "\" was successfully deleted.\n"};
          }
          break;
        case TaskCommand::Verb::kOther:
          outcome = failure(command.unknown.empty() ? "ERROR: Invalid syntax."
                                                    : "ERROR: Invalid argument/option - '" + command.unknown + "'.");
          break;
      }
      return outcome.ok && command.verb != TaskCommand::Verb::kQuery;
    };
    if (command.verb == TaskCommand::Verb::kQuery || command.verb == TaskCommand::Verb::kOther) {
      machine_.read([&](const OrderedJson& doc) { (void)answer(doc); });
      return outcome;
    }
    machine_.change([&](OrderedJson& doc) {
      if (!answer(doc)) return;
      OrderedJson& tasks = tasks_of(doc);
      if (command.verb == TaskCommand::Verb::kDelete) {
        tasks.erase(command.name);
      } else {
        tasks[command.name] = {{"command", file->command}, {"arguments", file->arguments}, {"xml", file->xml}};
      }
    });
    return outcome;
  }

  std::filesystem::path temp_folder() override {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path(".") : folder;
  }

 private:
  SimMachine& machine_;
};

}  // namespace

std::unique_ptr<TaskScheduler> make_sim_scheduler(SimMachine& machine) {
  return std::make_unique<SimScheduler>(machine);
}

}  // namespace lw::os
