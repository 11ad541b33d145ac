// A home folder, a data folder and the approval subsystem pointed at them, with the
// file writes passing through a hook the test controls.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "support/map_env.h"
#include "approve/approve.h"
#include "common/paths.h"
#include "os/os.h"
#include "tests/support/programs.h"
#include "tests/support/python_peer.h"
#include "tests/support/temp_dir.h"

namespace lw::approve::test {

using MapEnv = lw::test::MapEnvironment;

inline std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct Rig {
  lw::test::TempDir dir;
  MapEnv env;
  ApprovePaths paths;
  // Runs before every write the subsystem makes; a text returned fails that write.
  std::function<std::optional<std::string>(const std::filesystem::path&)> before_write;
  AutoApprove approve;

  Rig() : paths(make_paths()), approve(paths, writer()) {}

  WriteFile writer() {
    return [this](const std::filesystem::path& path, std::string_view bytes) -> std::optional<std::string> {
      if (before_write) {
        if (auto error = before_write(path)) return error;
      }
      return write_replacing(path, bytes);
    };
  }
  ApprovePaths make_paths() {
    env.vars["USERPROFILE"] = path_to_utf8(dir / "home");
    return approve_paths(env, dir / "data");
  }
  std::optional<std::string> claude() const { return read_bytes(paths.claude_settings); }
  std::optional<std::string> codex() const { return read_bytes(paths.codex_config); }
  std::optional<std::string> journal() const { return read_bytes(paths.journal); }
};

// Python's own TOML and JSON readers check what we wrote; they run on Linux only.
inline std::optional<std::filesystem::path> python() { return lw::test::python3(); }

// Runs python3 with `args`: "ok" when it exits with 0, else what it printed.
inline std::string run_python(const std::vector<std::string>& args) {
  const lw::test::PythonRun run = lw::test::run_python(args);
  return run.code == 0 ? "ok" : run.out;
}

inline std::string check_toml_script() {
  return path_to_utf8(std::filesystem::path(LW_SOURCE_DIR) / "tests" / "approve" / "check_toml.py");
}

// tomllib's view of two files: "ok" when they hold the same values ("same"), or the same
// values but the two keys we set ("on").
inline std::string toml_verdict(const std::optional<std::filesystem::path>& before,
                                const std::filesystem::path& after, const std::string& mode) {
  return run_python({check_toml_script(), before ? path_to_utf8(*before) : "-", path_to_utf8(after), mode});
}

// "ok" when `python3 -m json.tool` accepts the file.
inline std::string json_verdict(const std::filesystem::path& file) {
  return run_python({"-m", "json.tool", path_to_utf8(file)});
}

}  // namespace lw::approve::test
