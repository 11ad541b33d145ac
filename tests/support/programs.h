// The built executables, which sit one folder above the test binary.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "common/paths.h"
#include "os/os.h"

namespace lw::test {

inline std::filesystem::path built_program(const std::string& name) {
  const auto tests_dir = os::own_executable_path().value_or(std::filesystem::path(".")).parent_path();
  const auto dir = tests_dir.parent_path();
  if (std::filesystem::exists(dir / (name + ".exe"))) return dir / (name + ".exe");
  return dir / name;
}

// The first regular file called `name` in a folder of PATH (the name as given: add ".exe"
// yourself on Windows); nothing when no folder has one.
inline std::optional<std::filesystem::path> find_on_path(const std::string& name) {
#ifdef _WIN32
  constexpr char kSeparator = ';';
#else
  constexpr char kSeparator = ':';
#endif
  const std::string path = os::real_env("PATH").value_or("");
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(kSeparator, start), path.size());
    if (end > start) {
      const auto candidate = path_from_utf8(path.substr(start, end - start)) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The official MCP SDK's Node client (tests/mcp-client/client.mjs), ready to start with
// LIDWARDEN_BIN and the app's environment added; nothing, with the reason, when Node or
// the SDK is not installed here.
inline std::optional<os::Launch> mcp_client_launch(std::string& why_not) {
  if (built_program("lidwarden").extension() == ".exe") {
    why_not = "the Node client runs on Linux";
    return std::nullopt;
  }
  const auto client_dir = std::filesystem::path(LW_SOURCE_DIR) / "tests" / "mcp-client";
  if (!std::filesystem::exists(client_dir / "node_modules" / "@modelcontextprotocol" / "sdk")) {
    why_not = "tests/mcp-client/node_modules is missing: run scripts/setup --tests (it runs npm ci there)";
    return std::nullopt;
  }
  if (const auto node = find_on_path("node")) {
    os::Launch launch;
    launch.program = *node;
    launch.args = {path_to_utf8(client_dir / "client.mjs")};
    launch.capture_output = true;
    launch.capture_errors = true;
    return launch;
  }
  why_not = "node is not on PATH: run scripts/setup --tests";
  return std::nullopt;
}

}  // namespace lw::test
