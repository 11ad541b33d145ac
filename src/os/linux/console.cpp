#include "os/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/linux/fd.h"

namespace lw::os {

// A Linux program always inherits its standard streams from whoever started it.
void use_parent_console() {}

std::optional<std::string> ask_at_terminal(std::string_view prompt) {
  // /dev/tty is the controlling terminal whatever the standard streams are; a program
  // started without one (setsid, a service, an agent's command runner) cannot open it.
  // O_NOCTTY: asking must never make this terminal ours.
  const linux_fd::Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty) return std::nullopt;
  while (!prompt.empty()) {
    const ssize_t n = ::write(tty.get(), prompt.data(), prompt.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    prompt.remove_prefix(static_cast<std::size_t>(n));
  }
  // The whole line is read even past the cap: what stayed behind would reach the shell
  // as its next command.
  std::string line;
  bool too_long = false;
  bool any = false;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(tty.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const std::size_t end = chunk.find('\n');
    const std::string_view text = chunk.substr(0, end);
    if (line.size() + text.size() > kMaxTerminalAnswer) {
      too_long = true;
    } else {
      line.append(text);
    }
    if (end != std::string_view::npos) break;
  }
  if (!any) {
    // Ctrl-D: what follows goes on a line of its own.
    const ssize_t ignored = ::write(tty.get(), "\n", 1);
    (void)ignored;
    return std::string();
  }
  if (too_long) return std::string();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace lw::os
