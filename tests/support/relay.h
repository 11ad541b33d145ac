// The loopback relay (tests/support/relay.py) as a fixture: started on a free port, ended
// with the object. Under wine the Windows test binary starts the Linux python3 directly
// (wine runs a Unix program it is asked to start, though it hands back no process handle),
// so the relay's lifetime hangs on its port file rather than on a handle we could kill.
#pragma once

#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/json_file.h"
#include "common/paths.h"
#include "os/http.h"
#include "os/os.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace lw::test {

class TestRelay {
 public:
  // `script` is another relay of this folder taking the same start-up flags (bad_relay.py).
  explicit TestRelay(std::vector<std::string> flags = {}, const char* script = "relay.py") {
    const auto python = relay_python();
    if (!python) {
      error_ = "python3 is not on PATH";
      return;
    }
    const auto port_file = dir_ / "port";
    os::Launch launch;
    launch.program = *python;
    launch.args = {to_python_path(std::filesystem::path(LW_SOURCE_DIR) / "tests" / "support" / script),
                   "--port-file", to_python_path(port_file)};
    launch.args.insert(launch.args.end(), flags.begin(), flags.end());
#ifdef _WIN32
    // Wine's WinHTTP, having read a chunk to its end, waits for the next chunk's header
    // before it hands the bytes over, so each event would come one event late. Real
    // Windows does not; under wine the streams go unchunked.
    if (wine_unix_name() != nullptr) launch.args.push_back("--close-delimited");
#else
    // Should this test binary be killed before it removes the port file.
    launch.args.insert(launch.args.end(), {"--owner-pid", std::to_string(os::current_process_id())});
#endif
    launch.capture_output = true;  // its "port N" line; the port file is what we read
    child_ = os::start_child(launch, &error_);
    if (!child_) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(port_file);
      int port = 0;
      if (in >> port && port > 0) {
        url_ = "http://127.0.0.1:" + std::to_string(port);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "the relay did not start";
  }

  ~TestRelay() { stop(); }

  // Ends the relay and waits until its port is closed: removing the port file ends it
  // within a fraction of a second, and it says so with "port.closed" (under wine there is
  // no handle to wait on).
  void stop() {
    if (!child_) return;
    std::error_code ignored;
    if (std::filesystem::remove(dir_ / "port", ignored)) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!std::filesystem::exists(dir_ / "port.closed", ignored) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    child_->kill();
    (void)child_->wait(std::chrono::seconds(5));
    child_.reset();
  }
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  bool running() const { return !url_.empty(); }
  const std::string& error() const { return error_; }
  // "http://127.0.0.1:<port>", no trailing "/".
  const std::string& url() const { return url_; }

 private:
#ifdef _WIN32
  using UnixNameFn = char*(__cdecl*)(const WCHAR*);
  static UnixNameFn wine_unix_name() {
    return reinterpret_cast<UnixNameFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  }
#endif

  static std::optional<std::filesystem::path> relay_python() {
#ifdef _WIN32
    if (wine_unix_name() != nullptr) {
      const std::filesystem::path unix_python = "Z:/usr/bin/python3";
      if (std::filesystem::exists(unix_python)) return unix_python;
      return std::nullopt;
    }
    return find_on_path("python.exe");
#else
    return find_on_path("python3");
#endif
  }

  // A path as the relay's python sees it: under wine that is a Linux python.
  static std::string to_python_path(const std::filesystem::path& path) {
#ifdef _WIN32
    if (const auto unix_name = wine_unix_name()) {
      const auto absolute = std::filesystem::absolute(path);
      if (char* name = unix_name(absolute.c_str())) {
        std::string result(name);
        ::HeapFree(::GetProcessHeap(), 0, name);
        return result;
      }
    }
#endif
    return path_to_utf8(path);
  }

  TempDir dir_;
  std::unique_ptr<os::Child> child_;
  std::string url_;
  std::string error_;
};

// The messages the relay holds for `topic`, oldest first, read as a subscriber polling it
// reads them: each one's "message" event.
inline std::vector<Json> stored_messages(os::Http& http, const std::string& relay_url, const std::string& topic) {
  std::vector<Json> events;
  const std::atomic<bool> stop{false};
  (void)http.get_lines(
      relay_url + "/" + topic + "/json?poll=1", [](int, std::string_view) { return true; },
      [&](std::string_view line) {
        auto event = parse_json_sorted(line);
        if (event && event->is_object() && event->value("event", "") == "message") events.push_back(std::move(*event));
        return true;
      },
      stop);
  return events;
}

}  // namespace lw::test
