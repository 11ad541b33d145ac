// HTTP clients for the phone listener's tests: one that plays a list of connections, one
// that holds every connection open until it is stopped, and one with no network at all.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/http.h"

namespace lw::remote::test {

// No network: every request fails at once.
class OfflineHttp : public os::Http {
 public:
  std::optional<std::string> get_lines(const std::string&, const std::function<bool(int, std::string_view)>&,
                                       const std::function<bool(std::string_view)>&,
                                       const std::atomic<bool>&) override {
    return "offline";
  }
  std::optional<std::string> post(const std::string&, std::string_view, std::string_view,
                                  std::string_view) override {
    return "offline";
  }
};

inline std::function<std::unique_ptr<os::Http>()> offline_http() {
  return [] { return std::make_unique<OfflineHttp>(); };
}

// A relay that never answers: every request waits until it is stopped, so a listener
// sends the engine nothing at all.
class SilentHttp : public os::Http {
 public:
  std::optional<std::string> get_lines(const std::string&, const std::function<bool(int, std::string_view)>&,
                                       const std::function<bool(std::string_view)>&,
                                       const std::atomic<bool>& stop) override {
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::nullopt;
  }
  std::optional<std::string> post(const std::string&, std::string_view, std::string_view,
                                  std::string_view) override {
    return "offline";
  }
};

inline std::function<std::unique_ptr<os::Http>()> silent_http() {
  return [] { return std::make_unique<SilentHttp>(); };
}

// What a scripted connection does: fail with `error`, or answer with `content_type` and
// hand over `lines`, then end.
struct Connection {
  std::optional<std::string> error{};
  std::vector<std::string> lines{};
  std::string content_type = "application/x-ndjson";
};

// Plays the connections in order, then fails with "offline"; `log` gets "get" per
// request (shared with the test's sleeper, so the order of both shows).
class ScriptHttp : public os::Http {
 public:
  ScriptHttp(std::vector<Connection> script, std::vector<std::string>& log) : script_(std::move(script)), log_(log) {}

  std::optional<std::string> get_lines(const std::string&, const std::function<bool(int, std::string_view)>& on_response,
                                       const std::function<bool(std::string_view)>& on_line,
                                       const std::atomic<bool>&) override {
    log_.push_back("get");
    if (next_ >= script_.size()) return "offline";
    const Connection& c = script_[next_++];
    if (c.error) return c.error;
    if (!on_response(200, c.content_type)) return std::nullopt;
    for (const std::string& line : c.lines) {
      if (!on_line(line)) break;
    }
    return std::nullopt;
  }
  std::optional<std::string> post(const std::string&, std::string_view, std::string_view,
                                  std::string_view) override {
    return std::nullopt;
  }

 private:
  std::vector<Connection> script_;
  std::size_t next_ = 0;
  std::vector<std::string>& log_;
};

// Every connection opens, says "open" and then stays until its stop flag is set, as a
// relay's stream does; counts the connections made and ended.
struct Hanging {
  std::atomic<int> opened{0};
  std::atomic<int> ended{0};

  class Http : public os::Http {
   public:
    explicit Http(Hanging& counts) : counts_(counts) {}
    std::optional<std::string> get_lines(const std::string&,
                                         const std::function<bool(int, std::string_view)>& on_response,
                                         const std::function<bool(std::string_view)>& on_line,
                                         const std::atomic<bool>& stop) override {
      ++counts_.opened;
      if (on_response(200, "application/json") && on_line(R"({"event":"open"})")) {
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ++counts_.ended;
      return std::nullopt;
    }
    std::optional<std::string> post(const std::string&, std::string_view, std::string_view,
                                    std::string_view) override {
      return std::nullopt;
    }

   private:
    Hanging& counts_;
  };

  std::function<std::unique_ptr<os::Http>()> maker() {
    return [this] { return std::make_unique<Http>(*this); };
  }
};

// Polls `done` for up to `limit`: a liveness bound, never a timing claim.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace lw::remote::test
