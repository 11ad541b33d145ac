// A relay session wired to a scripted HTTP client, a settable clock and a temporary data
// directory, with two paired phones, for the tests of the relay protocol.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_file.h"
#include "os/http.h"
#include "remote/relay_phones.h"
#include "remote/relay_sealing.h"
#include "remote/relay_session.h"
#include "remote/relay_wire.h"
#include "support/temp_dir.h"

namespace lw::test {

// Serves the lines it was given to every GET and records every POST.
class ScriptedHttp : public os::Http {
 public:
  struct Post {
    std::string url;
    std::string body;
    std::string header_name;
    std::string header_value;
  };

  std::vector<std::string> lines;
  int status = 200;
  std::string content_type = "application/x-ndjson; charset=utf-8";
  std::optional<std::string> get_error;
  std::optional<std::string> post_error;
  std::vector<std::string> gets;
  std::vector<Post> posts;

  std::optional<std::string> get_lines(const std::string& url,
                                       const std::function<bool(int, std::string_view)>& on_response,
                                       const std::function<bool(std::string_view)>& on_line,
                                       const std::atomic<bool>& /*stop: the session's own check is tested*/) override {
    gets.push_back(url);
    if (get_error) return get_error;
    if (!on_response(status, content_type)) return std::nullopt;
    for (const std::string& line : lines) {
      if (!on_line(line)) break;
    }
    return std::nullopt;
  }

  std::optional<std::string> post(const std::string& url, std::string_view body, std::string_view header_name,
                                  std::string_view header_value) override {
    posts.push_back({url, std::string(body), std::string(header_name), std::string(header_value)});
    return post_error;
  }
};

inline std::string test_key(char first) {
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(first + i));
  return key;
}

inline remote::UsablePhone test_phone(const std::string& id, char first) {
  return remote::usable_phones({remote::Phone{.id = id, .key = test_key(first)}}).at(0);
}

inline constexpr std::int64_t kRelayNow = 1'700'000'000;

struct HandledCommand {
  std::string phone;
  std::string cmd;
  Json args;
  std::optional<std::string> dev;
};

struct RelayRig {
  TempDir dir;
  ScriptedHttp http;
  std::int64_t now = kRelayNow;
  std::vector<remote::UsablePhone> phones = {test_phone("aaaa0001", 'a'), test_phone("bbbb0002", '0')};
  std::string server = "http://relay.test";
  std::vector<HandledCommand> handled;
  Json handler_reply = {{"ok", true}};
  std::vector<std::string> statuses;
  std::unique_ptr<remote::RelaySession> made;

  // Made at first use, so a test can put files in place before the session reads them.
  remote::RelaySession& session() {
    if (!made) {
      made = std::make_unique<remote::RelaySession>(
          http, http, [this] { return now; }, dir.path(), phones, server,
          [this](const remote::UsablePhone& phone, const std::string& cmd, const Json& args,
                 std::optional<std::string> dev) {
            handled.push_back({phone.id, cmd, args, std::move(dev)});
            return handler_reply;
          });
      made->on_status([this](const std::string& status) { statuses.push_back(status); });
    }
    return *made;
  }

  // A relay "message" event carrying `plaintext` sealed for `phone`'s command topic.
  static std::string event_for(const remote::UsablePhone& phone, std::string_view plaintext,
                               std::uint64_t time = 1'700'000'100) {
    return to_reply_text(Json{{"event", "message"},
                              {"id", "relayid"},
                              {"time", time},
                              {"topic", phone.command_topic},
                              {"message", remote::seal(plaintext, phone.key, phone.command_topic).value()}});
  }

  // A command from the first phone, sent `age` seconds ago.
  std::string command(const std::string& id, const std::string& cmd = "panel", std::int64_t age = 0) {
    return to_reply_text(Json{{"n", id}, {"t", now - age}, {"cmd", cmd}, {"args", Json::object()}});
  }

  void deliver(const std::string& plaintext, std::size_t phone = 0) {
    session().handle_line(event_for(phones.at(phone), plaintext));
  }

  // The plaintext of every reply posted so far, each opened with the key of the phone
  // whose reply topic it went to ("?" when no phone's key opens it).
  std::vector<std::string> replies() const {
    std::vector<std::string> texts;
    for (const auto& post : http.posts) {
      std::string text = "?";
      for (const auto& phone : phones) {
        if (post.url == remote::server_base(server) + "/" + phone.reply_topic) {
          text = remote::unseal(post.body, phone.key, phone.reply_topic).value_or("?");
        }
      }
      texts.push_back(text);
    }
    return texts;
  }

  std::string last_reply() const {
    const auto all = replies();
    return all.empty() ? std::string("none") : all.back();
  }
};

}  // namespace lw::test
