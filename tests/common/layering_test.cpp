// The layers of the source tree: the shared helpers stand on nothing of ours, and the OS
// seam stands on the shared helpers alone, so either can be built, tested and ported
// without the program above them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(LW_SOURCE_DIR) / "src";

// Every "folder/file" include of the files under `folder`, as "file: include".
std::vector<std::string> includes_outside(const std::string& folder, const std::set<std::string>& allowed) {
  std::vector<std::string> found;
  const std::regex include(R"re(^\s*#\s*include\s*"([^"/]+)/[^"]*")re");
  for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".inc")) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_search(line, m, include) && !allowed.contains(m[1].str())) {
        found.push_back(fs::relative(entry.path(), kSource).generic_string() + ": " + line);
      }
    }
  }
  return found;
}

TEST(Layering, TheOsSeamStandsOnTheSharedHelpersAlone) {
  ASSERT_TRUE(fs::is_directory(kSource / "os")) << kSource;
  EXPECT_EQ(includes_outside("os", {"os", "common"}), std::vector<std::string>{});
  EXPECT_EQ(includes_outside("common", {"common"}), std::vector<std::string>{});
}

}  // namespace
