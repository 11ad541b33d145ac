// A fresh laptop made by lidwarden-sim in a folder of its own, and the tool run on it
// exactly as from a terminal.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/paths.h"
#include "os/sim/sim_fixture.h"
#include "simtool/sim_tool.h"

namespace lw::test {

inline constexpr std::int64_t kSimToolNow = 1700000000;

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

inline ToolRun run_sim_tool_with(const std::vector<std::string>& args, const std::optional<std::string>& env) {
  simtool::ToolOutput output;
  const int code = simtool::run_sim_tool(args, env, output);
  return {code, output.out, output.err};
}

class SimToolTest : public SimFileTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(tool({"new"}).code, 0);
    // A clock that stands still, so start times and CPU figures come out exact.
    edit_file([](OrderedJson& doc) { doc["clock"]["fixed_unix"] = kSimToolNow; });
  }
  // The tool on this laptop, named the way the environment names it.
  ToolRun tool(const std::vector<std::string>& args) { return run_sim_tool_with(args, path_to_utf8(path)); }
};

}  // namespace lw::test
