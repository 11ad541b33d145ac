// The tool's command line: which subcommand, which request it makes, and the help texts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json_file.h"
#include "lidwarden_version.h"
#include "requester.h"

namespace lw::cli {

// The same release as the app (the project version in CMakeLists.txt).
inline constexpr const char* kToolVersion = LW_VERSION_TEXT;

// Exit codes scripts can rely on.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoApp = 1;     // not running, no reply in time, request not written
inline constexpr int kExitNothingMatched = 1;  // answered, but nothing matched: nothing changed
inline constexpr int kExitUsage = 2;     // bad command line, or a subcommand this version lacks
inline constexpr int kExitFailed = 3;    // the app refused the command (its message on stderr)
// safety: no terminal to confirm at, or the answer differed; nothing was sent.
inline constexpr int kExitNotConfirmed = 1;

struct Invocation {
  enum class Kind {
    kRequest,  // send `command` with `args` to the app
    kHelp,     // print `help`
    kVersion,
    kMcp,      // serve MCP on standard input and output
    kInstall,  // install or (args "remove") remove the safety watchdog task
    kHook,     // write an agent event: args "agent" and "state"
    kHooks,    // install, remove or show agent hooks: args "action" and "agent"
    kSafety,   // send `command` with `args` once the person confirms at the terminal
    kLog,      // print the log: args "lines" (optional) and "follow"
    kUninstall,  // quit the app and remove what it put on the system: args "yes", "keep_hooks", ...
  };
  Kind kind = Kind::kRequest;
  std::string subcommand;  // the canonical subcommand name; empty for the tool itself
  std::string command;     // the app's command name
  Json args = Json::object();
  std::string help;
  bool json = false;
  // quit --wait: once the app agreed, wait until its process has ended.
  bool wait_for_exit = false;
  std::chrono::milliseconds timeout = kDefaultTimeout;
};

struct UsageError {
  std::string message;
  std::string subcommand;  // where to point for help; empty: the tool's overview
};

// The arguments after the program path.
std::variant<Invocation, UsageError> parse_command_line(const std::vector<std::string>& args);

// Every subcommand, in the order the overview lists them.
std::vector<std::string> subcommand_names();

// The overview (`lidwarden --help`).
std::string tool_help();
// One subcommand's help; empty when there is no such subcommand.
std::string subcommand_help(std::string_view name);

}  // namespace lw::cli
