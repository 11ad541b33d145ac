#include "os/stdin_peek.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lw::os {

bool stdin_ready(std::chrono::milliseconds wait) {
  if (::isatty(STDIN_FILENO) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    struct pollfd input {};
    input.fd = STDIN_FILENO;
    input.events = POLLIN;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int n = ::poll(&input, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A closed descriptor (POLLNVAL) is no input at all; a hang-up reads as the end.
    return (input.revents & POLLNVAL) == 0 && (input.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
}

std::string read_stdin_some(std::size_t limit) {
  std::string text(limit, '\0');
  ssize_t n = 0;
  do {
    n = ::read(STDIN_FILENO, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

}  // namespace lw::os
