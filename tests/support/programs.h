// The built executables, which sit one folder above the test binary.
#pragma once

#include <filesystem>
#include <string>

#include "os/os.h"

namespace lw::test {

inline std::filesystem::path built_program(const std::string& name) {
  const auto tests_dir = os::own_executable_path().value_or(std::filesystem::path(".")).parent_path();
  const auto dir = tests_dir.parent_path();
  if (std::filesystem::exists(dir / (name + ".exe"))) return dir / (name + ".exe");
  return dir / name;
}

}  // namespace lw::test
