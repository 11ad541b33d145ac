// Python's own readers as peers: what another program makes of a file we wrote. They run
// where python3 is on PATH, and only in the native build (not under wine).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/os.h"
#include "support/programs.h"

namespace lw::test {

inline std::optional<std::filesystem::path> python3() {
  if (built_program("lidwarden").extension() == ".exe") return std::nullopt;
  return find_on_path("python3");
}

struct PythonRun {
  int code = -1;
  std::string out;  // standard output, then standard error
};

inline PythonRun run_python(const std::vector<std::string>& args) {
  PythonRun result;
  os::Launch launch;
  launch.program = python3().value_or("python3");
  launch.args = args;
  launch.capture_output = true;
  launch.capture_errors = true;
  std::string error;
  auto child = os::start_child(launch, &error);
  if (!child) {
    result.out = "could not start python3: " + error;
    return result;
  }
  const auto code = child->wait(std::chrono::seconds(60));
  if (!code) child->kill();
  result.code = code.value_or(-1);
  result.out = child->output() + child->error_output();
  return result;
}

// tomllib's reading of a TOML file (a byte-order mark set aside), as JSON; the error
// text in `error` when it refuses the file.
inline std::optional<Json> python_toml_values(const std::filesystem::path& file, std::string& error) {
  const PythonRun run = run_python(
      {"-c",
       "import json, sys, tomllib\n"
       "data = open(sys.argv[1], 'rb').read()\n"
       "data = data[3:] if data.startswith(b'\\xef\\xbb\\xbf') else data\n"
       "print(json.dumps(tomllib.loads(data.decode('utf-8'))))",
       path_to_utf8(file)});
  if (run.code != 0) {
    error = run.out;
    return std::nullopt;
  }
  auto values = parse_json_sorted(run.out);
  if (!values) error = "not JSON: " + run.out;
  return values;
}

}  // namespace lw::test
