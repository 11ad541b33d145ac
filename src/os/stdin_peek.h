// Standard input without blocking, for a program that other programs start with a pipe
// they may never write to nor close.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace lw::os {

// True when a read of standard input returns at once: bytes are waiting, or the input has
// ended. Waits at most `wait` for that. False for a terminal (someone would have to
// type), when there is no standard input, and on errors.
bool stdin_ready(std::chrono::milliseconds wait);

// What standard input holds now, at most `limit` bytes; empty at its end or on an error.
// Only after stdin_ready said true, or it may block.
std::string read_stdin_some(std::size_t limit);

}  // namespace lw::os
