// The one normalised name for an executable, used wherever a user, a rule or the process
// list names an app: Chrome.exe, C:\Apps\chrome.exe and chrome are all "chrome".
#pragma once

#include <string>
#include <string_view>

namespace lw {

// The part after the last "/" or "\", lower-cased (full Unicode), a trailing ".exe"
// dropped when something stands before it.
std::string app_name_of(std::string_view text);
// The same into `out`, in the room it has (the hot paths name every process each tick).
void app_name_into(std::string_view text, std::string& out);

// The runtimes whose processes are known by the script they run (node, bun, deno, python,
// python3, pythonw): agent detection reads their command lines.
bool is_script_runtime(std::string_view name);

// The processes whose command lines a snapshot reads: the script runtimes, also the
// versioned Pythons (python3.12) that a launcher or a link may name, and Codex, whose
// daemon runs the same executable as the agent.
bool wants_command_line(std::string_view name);

}  // namespace lw
