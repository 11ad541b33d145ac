// The HTTP client against the loopback relay: what the phone thread will see of a real
// relay's stream, and what a publish does there.
#include "os/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_file.h"
#include "os/http_shared.h"
#include "support/relay.h"

namespace lw::os {
namespace {

using namespace std::chrono_literals;
using test::TestRelay;

// A GET running on its own thread, its lines collected as they arrive.
class Listener {
 public:
  explicit Listener(const std::string& url, std::size_t stop_after = 0) {
    thread_ = std::thread([this, url, stop_after] {
      auto http = make_http();
      auto result = http->get_lines(
          url,
          [this](int status, std::string_view type) {
            const std::lock_guard lock(mutex_);
            status_ = status;
            content_type_ = std::string(type);
            return true;
          },
          [this, stop_after](std::string_view line) {
            const std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
            changed_.notify_all();
            return stop_after == 0 || lines_.size() < stop_after;
          },
          stop_);
      const std::lock_guard lock(mutex_);
      result_ = std::move(result);
      ended_ = std::chrono::steady_clock::now();
      done_ = true;
      changed_.notify_all();
    });
  }
  ~Listener() {
    stop_ = true;  // a failed test leaves it listening otherwise
    if (thread_.joinable()) thread_.join();
  }
  void stop() { stop_ = true; }

  // Waits (up to 10 s) for the stream's `count`th line; nothing when it never came.
  std::optional<Json> event(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return lines_.size() >= count || done_; });
    if (lines_.size() < count) return std::nullopt;
    return parse_json_sorted(lines_[count - 1]);
  }
  // Waits (up to 10 s) for the request to end.
  bool finished() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return done_; });
  }
  std::optional<std::string> result() {
    const std::lock_guard lock(mutex_);
    return result_;
  }
  int status() {
    const std::lock_guard lock(mutex_);
    return status_;
  }
  std::string content_type() {
    const std::lock_guard lock(mutex_);
    return content_type_;
  }
  std::chrono::steady_clock::time_point ended() {
    const std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  int status_ = 0;
  std::string content_type_;
  std::optional<std::string> result_;
  std::chrono::steady_clock::time_point ended_;
  bool done_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Fetched {
  std::optional<std::string> error;
  int status = 0;
  std::string content_type;
  std::vector<std::string> lines;
};

// A GET whose body ends by itself.
Fetched fetch(const std::string& url) {
  Fetched got;
  const std::atomic<bool> stop{false};
  got.error = make_http()->get_lines(
      url,
      [&](int status, std::string_view type) {
        got.status = status;
        got.content_type = std::string(type);
        return true;
      },
      [&](std::string_view line) {
        got.lines.emplace_back(line);
        return true;
      },
      stop);
  return got;
}

std::vector<std::string> messages_of(const std::vector<std::string>& lines) {
  std::vector<std::string> messages;
  for (const auto& line : lines) {
    const auto event = parse_json_sorted(line);
    if (event && event->value("event", "") == "message") messages.push_back(event->value("message", ""));
  }
  return messages;
}

class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { relay_ = new TestRelay(); }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }
  void SetUp() override {
    if (!relay_->running()) GTEST_SKIP() << "no relay: " << relay_->error();
  }
  static std::string url(const std::string& path) { return relay_->url() + path; }

  static TestRelay* relay_;
};
TestRelay* HttpTest::relay_ = nullptr;

TEST_F(HttpTest, StreamsEachMessageWhileTheRequestIsOpen) {
  Listener listener(url("/live-a,live-b/json"), 3);
  const auto open = listener.event(1);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->value("event", ""), "open");
  EXPECT_EQ(open->value("topic", ""), "live-a,live-b");
  EXPECT_EQ(listener.status(), 200);
  EXPECT_EQ(listener.content_type(), "application/x-ndjson; charset=utf-8");

  // Published from another client while the stream is open, one at a time: each must
  // arrive before the next is sent.
  auto publisher = make_http();
  EXPECT_EQ(publisher->post(url("/live-b"), "first \xc3\xa9", "Cache", "yes"), std::nullopt);
  const auto first = listener.event(2);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->value("event", ""), "message");
  EXPECT_EQ(first->value("topic", ""), "live-b");
  EXPECT_EQ(first->value("message", ""), "first \xc3\xa9");
  EXPECT_EQ(publisher->post(url("/elsewhere"), "not ours", "Cache", "yes"), std::nullopt);
  EXPECT_EQ(publisher->post(url("/live-a"), "second", "Cache", "yes"), std::nullopt);
  const auto second = listener.event(3);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->value("message", ""), "second");

  // The line callback said no more after the third line: the request ends without error.
  ASSERT_TRUE(listener.finished());
  EXPECT_EQ(listener.result(), std::nullopt);
}

TEST_F(HttpTest, UncachedMessageReachesTheStreamButNotALaterSince) {
  Listener listener(url("/cache-t/json?since=all"), 3);
  ASSERT_TRUE(listener.event(1).has_value());
  auto publisher = make_http();
  EXPECT_EQ(publisher->post(url("/cache-t"), "kept", "Cache", "yes"), std::nullopt);
  ASSERT_TRUE(listener.event(2).has_value());
  EXPECT_EQ(publisher->post(url("/cache-t"), "passing", "Cache", "no"), std::nullopt);
  const auto passing = listener.event(3);
  ASSERT_TRUE(passing.has_value());
  EXPECT_EQ(passing->value("message", ""), "passing");

  const Fetched later = fetch(url("/cache-t/json?poll=1&since=all"));
  EXPECT_EQ(later.error, std::nullopt);
  EXPECT_EQ(messages_of(later.lines), std::vector<std::string>{"kept"});
}

TEST_F(HttpTest, StopFromAnotherThreadEndsAQuietStream) {
  Listener listener(url("/quiet-t/json"));
  ASSERT_TRUE(listener.event(1).has_value());
  const auto asked = std::chrono::steady_clock::now();
  listener.stop();
  ASSERT_TRUE(listener.finished());
  EXPECT_EQ(listener.result(), std::nullopt);
  // A liveness bound only: the promise is about a second, the relay is silent for 45.
  EXPECT_LT(listener.ended() - asked, 3s);
}

TEST_F(HttpTest, ErrorStatusIsTheCallersToJudge) {
  // A bad topic is a 404 with a JSON body: reported through on_response, not as an error.
  const Fetched got = fetch(url("/no.dots/json"));
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(got.status, 404);
  EXPECT_EQ(got.content_type, "application/json");
  ASSERT_EQ(got.lines.size(), 1u);
  EXPECT_EQ(got.lines[0], R"({"code":40401,"http":404,"error":"page not found"})");
}

TEST_F(HttpTest, FalseFromOnResponseEndsTheRequestQuietly) {
  const std::atomic<bool> stop{false};
  int lines = 0;
  const auto error = make_http()->get_lines(
      url("/refused-t/json"), [](int, std::string_view) { return false; },
      [&](std::string_view) {
        ++lines;
        return true;
      },
      stop);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(lines, 0);
}

TEST_F(HttpTest, PostFailuresAreReportedAndPublishNothing) {
  struct Case {
    std::string path, name, value, error;
  };
  const std::vector<Case> cases = {
      {"/bad.topic", "Cache", "yes", "HTTP 404"},
      {"/post-t", "Cache", "yes\r\nX-Other: 1", "Bad header"},
      {"/post-t", "Cache\nX", "yes", "Bad header"},
      {"/post-t", "", "yes", "Bad header"},
  };
  auto http = make_http();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.name);
    EXPECT_EQ(http->post(url(c.path), "body", c.name, c.value), c.error);
  }
  const Fetched published = fetch(url("/post-t/json?poll=1"));
  EXPECT_EQ(published.error, std::nullopt);
  EXPECT_TRUE(published.lines.empty());
}

TEST(HttpErrors, UnreachableOrUnsupportedAddressesGiveASentence) {
  struct Case {
    std::string url, error;
  };
  // Port 1 on the loopback interface: nothing listens there on a test machine.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:1/t/json?since=secret", "Couldn't connect to server"},
      {"ftp://127.0.0.1/t/json", "Only http and https addresses work"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Fetched got = fetch(c.url);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(make_http()->post(c.url, "body", "Cache", "yes"), c.error);
  }
}

TEST(HttpCaptive, SignInPageComesLineByLineWithItsCarriageReturns) {
  TestRelay relay({"--captive"});
  if (!relay.running()) GTEST_SKIP() << "no relay: " << relay.error();
  const Fetched got = fetch(relay.url() + "/captive-t/json");
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.content_type, "text/html; charset=utf-8");
  // "\r" stays for the caller to judge, and the last line has no "\n" after it.
  const std::vector<std::string> expected = {
      "<!DOCTYPE html>\r",
      "<html><head><title>Sign in to Wi-Fi</title></head>\r",
      "<body><h1>Welcome</h1><p>Accept the terms to go online.</p></body>\r",
      "</html>",
  };
  EXPECT_EQ(got.lines, expected);
}

// Cutting into lines, at the piece boundaries a network hands us.
TEST(HttpLinesTest, LinesSpanPiecesAndTheCapHolds) {
  std::vector<std::string> lines;
  const auto keep = [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  };
  HttpLines splitter;
  EXPECT_EQ(splitter.feed("ab", keep), HttpLines::Fed::more);
  EXPECT_EQ(splitter.feed("c\r\n\nde", keep), HttpLines::Fed::more);
  EXPECT_EQ(splitter.feed("f\ng", keep), HttpLines::Fed::more);
  EXPECT_TRUE(splitter.finish(keep));
  EXPECT_EQ(lines, (std::vector<std::string>{"abc\r", "", "def", "g"}));

  const std::string at_cap(HttpLines::kMaxLine, 'x');
  HttpLines fits;
  EXPECT_EQ(fits.feed(at_cap.substr(0, 10), keep), HttpLines::Fed::more);
  EXPECT_EQ(fits.feed(at_cap.substr(10) + "\n", keep), HttpLines::Fed::more);
  EXPECT_EQ(lines.back().size(), HttpLines::kMaxLine);
  HttpLines over_in_pieces;
  EXPECT_EQ(over_in_pieces.feed(at_cap, keep), HttpLines::Fed::more);
  EXPECT_EQ(over_in_pieces.feed("y", keep), HttpLines::Fed::too_long);
  HttpLines over_at_once;
  EXPECT_EQ(over_at_once.feed(at_cap + "y\n", keep), HttpLines::Fed::too_long);

  HttpLines stopping;
  int calls = 0;
  EXPECT_EQ(stopping.feed("1\n2\n3\n", [&](std::string_view) { return ++calls < 2; }), HttpLines::Fed::stopped);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace lw::os
