// ARCHITECTURE.md is the codemap for the next maintainer: every folder it names must exist,
// and every folder of src/ must be in it, so a move or a new subsystem cannot leave it
// quietly wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(LW_SOURCE_DIR);

std::string codemap_text() {
  std::ifstream in(kRoot / "ARCHITECTURE.md");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every `folder/` the text names in backticks (a path ending in a slash).
std::set<std::string> named_folders(const std::string& text) {
  std::set<std::string> folders;
  const std::regex folder(R"(`([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)*/)`)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), folder); it != std::sregex_iterator(); ++it) {
    folders.insert((*it)[1].str());
  }
  return folders;
}

// Every folder under src/, at any depth, as "src/a/b/".
std::set<std::string> source_folders() {
  std::set<std::string> folders;
  for (const auto& entry : fs::recursive_directory_iterator(kRoot / "src")) {
    if (entry.is_directory()) folders.insert(fs::relative(entry.path(), kRoot).generic_string() + "/");
  }
  return folders;
}

TEST(Architecture, TheCodemapNamesOnlyFoldersThatExistAndEveryFolderOfSrc) {
  const std::string text = codemap_text();
  ASSERT_FALSE(text.empty()) << kRoot / "ARCHITECTURE.md";
  const std::set<std::string> named = named_folders(text);
  std::set<std::string> gone;
  for (const auto& folder : named) {
    std::error_code ec;
    if (!fs::is_directory(kRoot / folder, ec)) gone.insert(folder);
  }
  EXPECT_EQ(gone, std::set<std::string>{}) << "named in ARCHITECTURE.md but not in the tree";

  std::set<std::string> missing;
  for (const auto& folder : source_folders()) {
    if (!named.contains(folder)) missing.insert(folder);
  }
  EXPECT_EQ(missing, std::set<std::string>{}) << "folders of src/ that ARCHITECTURE.md does not name";
  // The other top-level code folders have their own entries too.
  for (const char* folder : {"cli/", "simtool/", "web/", "tests/", "bench/", "fuzz/"}) {
    EXPECT_TRUE(named.contains(folder)) << folder;
  }
}

}  // namespace
