// The test relay on the loopback interface for the phone-control end-to-end tests, in the
// shape those tests use; tests/support/relay.h starts it (under wine too).
#pragma once

#include <string>
#include <vector>

#include "support/relay.h"

namespace lw::test {

class LoopbackRelay {
 public:
  explicit LoopbackRelay(const std::vector<std::string>& flags = {}) : relay_(flags) {
    if (!relay_.running()) why_not_ = relay_.error().empty() ? "the relay did not start" : relay_.error();
  }

  // Empty when the relay runs; otherwise why it does not.
  const std::string& why_not() const { return why_not_; }
  // "http://127.0.0.1:<port>", no trailing "/".
  std::string address() const { return relay_.url(); }
  // Ends the relay; its port is closed when this returns.
  void stop() { relay_.stop(); }

 private:
  TestRelay relay_;
  std::string why_not_;
};

}  // namespace lw::test
