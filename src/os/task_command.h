// What the scheduler backends share: the failure texts, and for the stand-ins of
// schtasks.exe (the simulated laptop, Linux) the commands they understand and the task
// definition file they are handed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lw::os {

// "<program>: <output><errors>", each decoded as UTF-8 (invalid bytes replaced) and
// trimmed of surrounding white space, so nothing separates the two.
std::string scheduler_failure(std::string_view program, std::string_view output, std::string_view errors);

struct TaskCommand {
  enum class Verb { kCreate, kQuery, kDelete, kOther };
  Verb verb = Verb::kOther;
  std::string name;                      // /TN
  std::optional<std::filesystem::path> xml;  // /XML
  bool force = false;                    // /F
  std::string unknown;                   // the first word not understood, for the error text
};
// Switches compare case-insensitively, as schtasks.exe takes them.
TaskCommand parse_task_command(const std::vector<std::string>& args);

// What a task definition file holds: the whole text in UTF-8, its description and its
// Exec action.
struct TaskFile {
  std::string xml;
  std::string description;
  std::string command;
  std::string arguments;
};
// Nothing when the file cannot be read, is not UTF-16 LE with a byte-order mark, or has
// no <Command> in an <Exec>.
std::optional<TaskFile> read_task_file(const std::filesystem::path& path);
// The same from the text, for tests.
std::optional<TaskFile> parse_task_text(std::string xml);

}  // namespace lw::os
