// A fresh folder for one test, removed afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "os/os.h"

namespace lw::test {

// Gives a test its own directory, created empty by the constructor and deleted with its contents
// by the destructor; copying is disabled because two owners would delete the same folder.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("lidwarden-test-" + std::to_string(os::current_process_id()) + "-" +
             std::to_string(counter++));
    std::error_code ignored;
    // A process id can come round again, so a folder left by an earlier run is cleared before use.
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace lw::test
