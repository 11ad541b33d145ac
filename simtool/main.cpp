// lidwarden-sim: drives the simulated laptop the app runs against, so people can try
// Lidwarden without editing the machine file by hand.
#include <cstdio>

#include "os/os.h"
#include "sim_tool.h"

int main(int argc, char** argv) {
  lw::simtool::ToolOutput output;
  const int code =
      lw::simtool::run_sim_tool(lw::os::utf8_arguments(argc, argv), lw::os::real_env("LIDWARDEN_MACHINE"), output);
  std::fwrite(output.out.data(), 1, output.out.size(), stdout);
  std::fwrite(output.err.data(), 1, output.err.size(), stderr);
  return code;
}
