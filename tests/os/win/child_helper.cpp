#include "os/win/child_helper.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace lw::test {
namespace {

void write_record(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\0', stdout);
}

// Runs before main, so a child started for a job never reaches GoogleTest.
[[maybe_unused]] const bool kRanAsChild = [] {
  const auto job = os::real_env(kChildJobVariable);
  if (!job) return false;
  // The exact bytes, without the runtime's "\n" to "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  int code = 0;
  if (*job == "args") {
    // The C runtime's own split of our command line: what any program of ours sees.
    for (int i = 1; i < __argc; ++i) write_record(__argv[i]);
    if (auto wanted = os::real_env("LIDWARDEN_TEST_EXIT")) code = std::atoi(wanted->c_str());
  } else if (*job == "env") {
    for (int i = 1; i < __argc; ++i) {
      const auto value = os::real_env(__argv[i]);
      write_record(value ? std::string(__argv[i]) + "=" + *value : std::string(__argv[i]) + " unset");
    }
  } else if (*job == "oem") {
    // A console program's words as they come through a pipe: in the OEM code page, with
    // the exit code in LIDWARDEN_TEST_EXIT.
    const wchar_t* text = L"ERREUR : Acc\u00e8s refus\u00e9.\r\n";
    char bytes[64] = {};
    const int length = ::WideCharToMultiByte(CP_OEMCP, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
    if (length > 1) std::fwrite(bytes, 1, static_cast<std::size_t>(length - 1), stdout);
    if (auto wanted = os::real_env("LIDWARDEN_TEST_EXIT")) code = std::atoi(wanted->c_str());
  } else if (*job == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
  } else if (*job == "tick" && __argc > 1) {
    // Progress anyone can watch from outside: the file grows while this runs.
    if (std::FILE* file = std::fopen(__argv[1], "ab")) {
      for (int i = 0; i < 6000; ++i) {
        std::fputc('.', file);
        std::fflush(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::fclose(file);
    }
  } else {
    code = 99;
  }
  os::end_process(code);
}();

}  // namespace

std::unique_ptr<os::Child> start_helper(const std::string& job, std::vector<std::string> args,
                                        decltype(os::Launch::env) env) {
  os::Launch launch;
  launch.program = os::own_executable_path().value_or("lidwarden_tests.exe");
  launch.args = std::move(args);
  launch.env = std::move(env);
  launch.env.emplace_back(kChildJobVariable, job);
  launch.capture_output = true;
  return os::start_child(launch);
}

std::vector<std::string> records_of(const std::string& output) {
  std::vector<std::string> records;
  std::size_t begin = 0;
  for (std::size_t end; (end = output.find('\0', begin)) != std::string::npos; begin = end + 1) {
    records.push_back(output.substr(begin, end - begin));
  }
  // A missing terminator shows as a record of its own rather than vanishing.
  if (begin < output.size()) records.push_back("unterminated: " + output.substr(begin));
  return records;
}

}  // namespace lw::test
