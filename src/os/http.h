// HTTP(S) for the phone relay, with the system's certificates. One client per thread, and
// one request at a time on it: a reply posted while a stream is read needs a second client
// (a call from inside a client's own callbacks would break its open request).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lw::os {

class Http {
 public:
  virtual ~Http() = default;

  // GET `url` and hand its body over line by line as it streams. `on_response` runs once
  // when the headers are in, with the status code and the raw Content-Type value (empty
  // when absent); returning false ends the request there. `on_line` gets each line
  // without its "\n" (a "\r" before it is kept) and returns false to end the request;
  // a last line without "\n" is handed over when the body ends. Setting `stop` from
  // another thread ends the request within a second.
  // Returns nothing when the body ended, a callback ended it or `stop` did; otherwise the
  // error in a few words for a person ("Couldn't connect to server").
  virtual std::optional<std::string> get_lines(
      const std::string& url,
      const std::function<bool(int status, std::string_view content_type)>& on_response,
      const std::function<bool(std::string_view line)>& on_line,
      const std::atomic<bool>& stop) = 0;

  // POST `body` as text with one extra header, or none when the name and value are both
  // empty. Nothing when the server answered with a 2xx status; otherwise the error in a
  // few words ("HTTP 500", "Couldn't connect to server").
  virtual std::optional<std::string> post(const std::string& url, std::string_view body,
                                          std::string_view header_name,
                                          std::string_view header_value) = 0;
};

std::unique_ptr<Http> make_http();

}  // namespace lw::os
