// lidwarden safety: the person's way to loosen a safety setting where there is no tray
// menu. The change waits for an answer typed at the terminal, which an agent's commands
// do not have.
#pragma once

#include <string>

#include "common/json_file.h"
#include "run.h"

namespace lw::cli {

// What the change `args` ("key", "value" as the command line made them) does, in one
// sentence for the person about to confirm it.
std::string safety_change_text(const Json& args);

// Asks the person to type "<key> <value>" at the terminal. False, after saying so on
// standard error, when there is no terminal or the answer differs.
bool confirmed_at_terminal(const Json& args, Console& console);

}  // namespace lw::cli
