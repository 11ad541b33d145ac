// lidwarden: the companion command-line tool and MCP server. It drives the running app
// through the request folder of the app's data directory.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/console.h"
#include "os/os.h"
#include "requester.h"
#include "run.h"

namespace {

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  // An MCP client waits for each line; people see text as it comes.
  std::fflush(stream);
}

std::optional<std::string> read_line() {
  std::string line;
  int c = 0;
  bool any = false;
  while ((c = std::getchar()) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!any) return std::nullopt;
  // Clients on Windows may end lines with CR LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  lw::cli::Console console{[](std::string_view text) { write(stdout, text); },
                           [](std::string_view text) { write(stderr, text); }, read_line,
                           lw::os::ask_at_terminal};
  const std::int64_t now = lw::cli::app_clock_now();
  return lw::cli::run_tool(
      lw::os::utf8_arguments(argc, argv), console,
      [](std::chrono::milliseconds timeout) {
        return std::make_unique<lw::cli::FolderRequester>(lw::cli::app_data_dir(), timeout);
      },
      now);
}
