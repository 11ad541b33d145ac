// The terminal a person started the program from: printing to it, and asking there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lw::os {

// Makes standard output and error reach that terminal when the system gave the program
// none: a windowed program on Windows, started from a console, has no standard handles.
// Streams that are already there (redirected output, any start on Linux) stay as they are.
void use_parent_console();

// The longest answer ask_at_terminal keeps; a longer line reads as empty.
inline constexpr std::size_t kMaxTerminalAnswer = 200;

// Writes `prompt` to the program's own terminal (Linux: the controlling terminal;
// Windows: the console) and reads one line typed there, without its line end; empty when
// the input ends first. Standard input is never read: it may be a pipe another program
// writes to. Nothing when there is no such terminal (an agent's commands run without
// one). Blocks until the person answers.
std::optional<std::string> ask_at_terminal(std::string_view prompt);

}  // namespace lw::os
