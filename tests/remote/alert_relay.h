// What the loopback relay holds for a topic, read back the way a subscriber polls it.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_file.h"
#include "os/http.h"

namespace lw::remote::test {

// The topic's stored messages in publish order, each as "title|message" (the title empty
// when none came).
inline std::vector<std::string> published(const std::string& relay, const std::string& topic) {
  std::vector<std::string> out;
  const std::atomic<bool> stop{false};
  (void)os::make_http()->get_lines(
      relay + "/" + topic + "/json?poll=1", [](int, std::string_view) { return true; },
      [&](std::string_view line) {
        const auto event = parse_json_sorted(line);
        if (event && event->value("event", "") == "message") {
          out.push_back(event->value("title", "") + "|" + event->value("message", ""));
        }
        return true;
      },
      stop);
  return out;
}

}  // namespace lw::remote::test
