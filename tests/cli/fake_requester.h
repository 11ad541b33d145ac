// Stands in for the app: records what was sent and answers from a script.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "cli/requester.h"

namespace lw::test {

class FakeRequester : public cli::Requester {
 public:
  // The outcome of the next send; once the script runs out, a reply {"ok":true}.
  void will(cli::Outcome outcome) { script_.push_back(std::move(outcome)); }
  void will_reply(std::string text) { will({cli::Outcome::Kind::kReplied, std::move(text)}); }

  cli::Outcome send(const std::string& command, const Json& args) override {
    sent.push_back(command + " " + to_reply_text(args));
    if (script_.empty()) return {cli::Outcome::Kind::kReplied, R"({"ok":true})"};
    cli::Outcome next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  // The app ends as soon as it is asked to, unless a test says it hangs.
  bool wait_until_gone(std::chrono::milliseconds) override {
    waited = true;
    return !hangs;
  }
  bool hangs = false;
  bool waited = false;

  // "command {args}" for every send, in order.
  std::vector<std::string> sent;

 private:
  std::deque<cli::Outcome> script_;
};

}  // namespace lw::test
