// lidwarden-sim from its arguments to its exit code, apart from main() so tests run it
// exactly as people do.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lw::simtool {

struct ToolOutput {
  std::string out;  // standard output
  std::string err;  // standard error
};

// `args` come after the program path; `machine_env` is LIDWARDEN_MACHINE's value.
int run_sim_tool(const std::vector<std::string>& args, const std::optional<std::string>& machine_env,
                 ToolOutput& output);

}  // namespace lw::simtool
