// The test relay (tests/support/relay.py) on the loopback interface, started as a child
// process for the end-to-end tests of phone control. Needs python3, so the native build.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_file.h"
#include "common/paths.h"
#include "os/os.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace lw::test {

class LoopbackRelay {
 public:
  explicit LoopbackRelay(const std::vector<std::string>& flags = {}) {
    const auto python = python3();
    if (!python) {
      why_not_ = "python3 is not on PATH (or this is the Windows build)";
      return;
    }
    os::Launch launch;
    launch.program = *python;
    launch.args = {path_to_utf8(std::filesystem::path(LW_SOURCE_DIR) / "tests" / "support" / "relay.py"),
                   "--port-file", path_to_utf8(port_file())};
    launch.args.insert(launch.args.end(), flags.begin(), flags.end());
    // Its "port N" line and any complaint stay out of the test output.
    launch.capture_output = true;
    launch.capture_errors = true;
    std::string error;
    child_ = os::start_child(launch, &error);
    if (!child_) {
      why_not_ = "could not start the relay: " + error;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      if (const auto text = read_file(port_file()); text && !text->empty()) {
        port_ = std::stoi(*text);
        return;
      }
      if (child_->wait(std::chrono::milliseconds(50))) break;
    }
    why_not_ = "the relay did not start";
  }

  ~LoopbackRelay() { stop(); }
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  // Empty when the relay runs; otherwise why it does not.
  const std::string& why_not() const { return why_not_; }
  int port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Ends the relay (it watches its port file) and waits for it to go.
  void stop() {
    if (!child_) return;
    std::error_code ignored;
    std::filesystem::remove(port_file(), ignored);
    if (!child_->wait(std::chrono::seconds(10))) {
      child_->kill();
      (void)child_->wait(std::chrono::seconds(5));
    }
    child_.reset();
  }

 private:
  std::filesystem::path port_file() const { return dir_ / "port"; }

  TempDir dir_;
  std::unique_ptr<os::Child> child_;
  int port_ = 0;
  std::string why_not_;
};

}  // namespace lw::test
