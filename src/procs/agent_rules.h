// Processes that sit inside an agent's process tree, or carry an agent's name, without
// being the agent at work.
#pragma once

#include <string>
#include <string_view>

#include "procs/process_tree.h"

namespace lw {

// Lidwarden's own programs (the companion tool as an MCP server or a hook, the app): an
// agent that starts one is not busy because of it.
bool is_lidwarden_program(std::string_view name);

// A service an agent leaves running for itself, outside the sessions a person starts:
// Codex's app-server daemon (`codex app-server ... --managed-daemon`) and its updater loop
// (`codex app-server daemon ...`). Neither is an instance of the agent; each counts only
// as a child of the agent process that uses it.
bool is_agent_daemon(const ProcessInfo& p);

// The text markers are looked for in: the first four command-line words and, when the
// script word is a link, the script it leads to; into `text`, reusing its room.
void marker_text(const ProcessInfo& p, std::string& text);

}  // namespace lw
