// What the command line asks of the executable: one of its two roles, or a word about
// itself.
#pragma once

#include <string_view>
#include <vector>

namespace lw {

enum class Role { kTray, kWatchdog, kHelp, kVersion, kRefused };

// Only the first argument after the program path counts: none starts the tray
// application, exactly "watchdog" the watchdog check, "--help" or "-h" the help,
// "--version" the version; anything else is refused. The Run-at-login entry passes
// nothing and the scheduled task only "watchdog", so a stray word is a person's typo.
// "-Embedding" (or "/Embedding"), the word COM starts a program with when a click on one
// of its notifications finds it not running, starts the tray application too.
Role choose_role(const std::vector<std::string_view>& args_after_program);

}  // namespace lw
