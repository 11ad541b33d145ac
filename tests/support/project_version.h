// The release number as CMakeLists.txt gives it in project(... VERSION x.y.z), read from
// the source tree itself: whatever a program or a package reports must match this text.
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace lw::test {

inline std::string project_version() {
  std::ifstream in(std::filesystem::path(LW_SOURCE_DIR) / "CMakeLists.txt");
  std::stringstream text;
  text << in.rdbuf();
  const std::string cmake = text.str();
  std::smatch m;
  static const std::regex project(R"(project\(\s*lidwarden\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+))");
  return std::regex_search(cmake, m, project) ? m[1].str() : std::string("(no version in CMakeLists.txt)");
}

}  // namespace lw::test
