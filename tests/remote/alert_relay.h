// What the loopback relay holds for a topic, read back the way a subscriber polls it.
#pragma once

#include <string>
#include <vector>

#include "common/json_file.h"
#include "os/http.h"
#include "support/relay.h"

namespace lw::remote::test {

// The topic's stored messages in publish order, each as "title|message" (the title empty
// when none came).
inline std::vector<std::string> published(const std::string& relay, const std::string& topic) {
  std::vector<std::string> out;
  for (const Json& event : lw::test::stored_messages(*os::make_http(), relay, topic)) {
    out.push_back(event.value("title", "") + "|" + event.value("message", ""));
  }
  return out;
}

}  // namespace lw::remote::test
