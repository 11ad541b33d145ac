// Printing to the terminal a person started the program from.
#pragma once

namespace lw::os {

// Makes standard output and error reach that terminal when the system gave the program
// none: a windowed program on Windows, started from a console, has no standard handles.
// Streams that are already there (redirected output, any start on Linux) stay as they are.
void use_parent_console();

}  // namespace lw::os
