// The tool from its arguments to its exit code, with the console and the way to reach the
// app passed in so tests can stand in for both.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "requester.h"

namespace lw::cli {

struct Console {
  std::function<void(std::string_view)> out;  // standard output; each call is flushed
  std::function<void(std::string_view)> err;  // standard error
  // One line of standard input without its line end; nothing at the end of input.
  std::function<std::optional<std::string>()> read_line;
  // Shows the prompt at the person's own terminal and reads one line typed there (never
  // standard input, which an agent may write to). Nothing, or an empty function, when
  // there is no terminal, as for an agent's commands.
  std::function<std::optional<std::string>(std::string_view prompt)> ask_at_terminal = {};
};

// Made only once a command needs the app, with the time limit the command line chose.
using RequesterFactory = std::function<std::unique_ptr<Requester>(std::chrono::milliseconds timeout)>;

// `args` are the arguments after the program path; `now` is Unix seconds, for the
// "in 25 min" of end times. Returns the exit code.
int run_tool(const std::vector<std::string>& args, Console& console, const RequesterFactory& make_requester,
             std::int64_t now);

}  // namespace lw::cli
