// What the platform HTTP clients share: cutting a streamed body into lines, and the check
// on a header before it goes on the wire.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace lw::os {

// Bytes come in pieces of any size, and a line may span several of them.
class HttpLines {
 public:
  // A relay's event is a few kilobytes; a line this long means we are not talking to one,
  // and keeping it would let the other end fill our memory.
  static constexpr std::size_t kMaxLine = 1024 * 1024;

  enum class Fed { more, stopped, too_long };

  // Hands each complete line in `data` to `on_line`, without its "\n"; keeps the rest for
  // the next piece. `stopped` once `on_line` returned false.
  Fed feed(std::string_view data, const std::function<bool(std::string_view)>& on_line) {
    while (!data.empty()) {
      const std::size_t end = data.find('\n');
      if (end == std::string_view::npos) {
        if (pending_.size() + data.size() > kMaxLine) return Fed::too_long;
        pending_.append(data);
        return Fed::more;
      }
      bool go_on = false;
      if (pending_.empty()) {
        if (end > kMaxLine) return Fed::too_long;
        go_on = on_line(data.substr(0, end));
      } else {
        if (pending_.size() + end > kMaxLine) return Fed::too_long;
        pending_.append(data.substr(0, end));
        go_on = on_line(pending_);
        pending_.clear();
      }
      if (!go_on) return Fed::stopped;
      data.remove_prefix(end + 1);
    }
    return Fed::more;
  }

  // The body ended: a last line without "\n" is handed over too. False when `on_line`
  // returned false.
  bool finish(const std::function<bool(std::string_view)>& on_line) {
    if (pending_.empty()) return true;
    const std::string last = std::move(pending_);
    pending_.clear();
    return on_line(last);
  }

 private:
  std::string pending_;
};

// A header name is a token and a value holds no control character but tab: a line break
// smuggled into either would add headers (or a whole request) of someone else's choosing.
inline bool header_is_safe(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
      return false;
  }
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

}  // namespace lw::os
