// The phone listening thread against a relay that misbehaves (tests/support/bad_relay.py):
// a stream cut inside a line, a line of 10 MiB, strangers' events, streams that stall. In
// each case the thread gets over it: a command published afterwards gets its sealed reply,
// nothing buffers the long line, and although the relay hands out its whole cache again on
// every stream, each command reaches the engine once (its later sightings are answered
// "already handled").
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_file.h"
#include "os/http.h"
#include "remote/phone_thread.h"
#include "remote/relay_gate.h"
#include "remote/relay_rig.h"
#include "remote/relay_sealing.h"
#include "remote/relay_session.h"
#include "support/relay.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace lw::remote {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kLongLine = 10 * 1024 * 1024;

// The engine's side: answers every request at once with its "mark" and keeps the marks
// it was asked for, in order, and the status lines.
class Engine {
 public:
  std::vector<int> marks() {
    const std::lock_guard lock(mutex_);
    return marks_;
  }
  std::vector<std::string> statuses() {
    const std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::shared_ptr<EngineOutbox> outbox = std::make_shared<EngineOutbox>([this](PhoneMessage message) {
    const std::lock_guard lock(mutex_);
    if (auto* r = std::get_if<PhoneRequest>(&message)) {
      const int mark = r->args.value("mark", -1);
      marks_.push_back(mark);
      r->reply->put(Json{{"ok", true}, {"mark", mark}});
    } else if (auto* s = std::get_if<PhoneStatus>(&message)) {
      if (s->text) statuses_.push_back(*s->text);
    }
  });

 private:
  std::mutex mutex_;
  std::vector<int> marks_;
  std::vector<std::string> statuses_;
};

#ifdef _WIN32
// Wine's WinHTTP keeps the connection of a closed request open while a read on it is
// pending, so a relay never sees a stalled stream's client hang up there.
bool hang_ups_show() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}
#else
bool hang_ups_show() { return true; }
#endif

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif !defined(_WIN32)
// One "kB" figure of /proc/self/status, in bytes; nothing where there is none.
std::optional<std::int64_t> process_figure(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string key;
  std::int64_t kilobytes = 0;
  std::string unit;
  while (in >> key) {
    if (key == name + ":" && in >> kilobytes >> unit) return kilobytes * 1024;
    std::getline(in, unit);
  }
  return std::nullopt;
}
#endif

// The most memory this process held, over the object's life, above what it held at its
// start. Resident memory's peak where that tells it; under the address sanitizer freed
// blocks stay resident in its quarantine, so there the live heap is sampled instead.
class MemoryGrowth {
 public:
  MemoryGrowth() {
#if defined(__SANITIZE_ADDRESS__)
    base_ = static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
    sampler_ = std::thread([this] {
      while (!done_) {
        peak_ = std::max<std::int64_t>(peak_, static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes()));
        std::this_thread::sleep_for(1ms);
      }
    });
#elif !defined(_WIN32)
    // Starts the peak (VmHWM) afresh from what is resident now.
    std::ofstream clear("/proc/self/clear_refs");
    if (clear << "5" << std::flush) base_ = process_figure("VmRSS").value_or(0);
#endif
  }
  ~MemoryGrowth() { (void)end(); }
  MemoryGrowth(const MemoryGrowth&) = delete;
  MemoryGrowth& operator=(const MemoryGrowth&) = delete;

  // Nothing where this system gives no figure.
  std::optional<std::int64_t> end() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
    if (base_ > 0) peak_ = process_figure("VmHWM").value_or(0);
#endif
    if (base_ <= 0 || peak_ <= 0) return std::nullopt;
    return peak_ - base_;
  }

 private:
  std::int64_t base_ = 0;
  std::atomic<std::int64_t> peak_{0};
  std::atomic<bool> done_{false};
  std::thread sampler_;
};

struct BadRelayCase {
  const char* mode;
  int bad_streams;
  // How the relay saw each bad stream end.
  const char* outcome;
  // What the engine is told, when the bad streams delivered no event at all.
  std::optional<std::string> status;
};

void PrintTo(const BadRelayCase& c, std::ostream* out) { *out << c.mode; }

const BadRelayCase kCases[] = {
    {"cut-line", 2, "cut", std::nullopt},
    {"long-line", 2, "client hung up", std::nullopt},
    {"strangers", 1, "served", std::nullopt},
    // Given up by the silence limit: the client is what hangs up.
    {"stall-open", 2, "client hung up", std::nullopt},
    {"stall-silent", 2, "client hung up", std::string(kSilentStream)},
};

class BadRelayListener : public ::testing::Test {
 protected:
  ~BadRelayListener() override { stop_listening(); }

  Json stats() {
    Json got;
    const std::atomic<bool> never{false};
    (void)http->get_lines(
        relay->url() + "/_stats", [](int, std::string_view) { return true; },
        [&](std::string_view line) {
          got = parse_json_sorted(line).value_or(Json());
          return true;
        },
        never);
    return got;
  }
  int streams() { return stats().value("streams", 0); }

  void publish(const std::string& topic, const std::string& text) {
    ASSERT_EQ(http->post(relay->url() + "/" + topic, text, "Cache", "yes"), std::nullopt);
  }
  // A "panel" command carrying `mark`, sealed with `from`'s key for the topic `sealed_for`
  // and published on `on`.
  void publish_command(const std::string& id, int mark, const UsablePhone& from, const std::string& on,
                       const std::string& sealed_for) {
    const Json plain{{"n", id}, {"t", static_cast<std::int64_t>(std::time(nullptr))}, {"cmd", "panel"},
                     {"args", Json{{"mark", mark}}}};
    publish(on, seal(to_reply_text(plain), from.key, sealed_for).value());
  }

  // Every message on `phone`'s reply topic, opened with its key ("?" when it does not open).
  std::vector<Json> replies(const UsablePhone& phone) {
    std::vector<Json> texts;
    for (const Json& event : lw::test::stored_messages(*http, relay->url(), phone.reply_topic)) {
      const auto opened = unseal(event.value("message", ""), phone.key, phone.reply_topic);
      texts.push_back(opened ? parse_json_sorted(*opened).value_or(Json("?")) : Json("?"));
    }
    return texts;
  }
  bool answered(const std::string& id) {
    for (const Json& reply : replies(a)) {
      if (reply.is_object() && reply.value("re", "") == id && reply.value("ok", false)) return true;
    }
    return false;
  }

  void start_listening() {
    PhoneLinks links;
    links.dir = dir.path();
    links.unix_now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    links.monotonic_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
    links.make_http = [] { return os::make_http(); };
    // Back-off steps are counted, and pass quickly.
    links.sleep_second = [this](const std::atomic<bool>& stop) {
      ++slept;
      if (!stop.load()) std::this_thread::sleep_for(20ms);
    };
    links.reply_wait = 10s;
    // Far above the relay's keep-alive interval (0.5 s), far below the real limit.
    links.stream_silence = 3s;
    links.outbox = engine.outbox;
    thread = std::thread([this, links] { PhoneListener(links, relay->url(), {a}, stop).run(); });
  }
  void stop_listening() {
    stop = true;
    if (thread.joinable()) thread.join();
  }

  template <typename F>
  static bool eventually(F ready, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  lw::test::TempDir dir;
  UsablePhone a = lw::test::test_phone("aaaa0001", 'a');
  UsablePhone b = lw::test::test_phone("bbbb0002", '0');
  std::optional<lw::test::TestRelay> relay;
  std::unique_ptr<os::Http> http = os::make_http();
  Engine engine;
  std::atomic<bool> stop{false};
  std::atomic<int> slept{0};  // back-off steps
  std::thread thread;
};

class PhoneBadRelay : public BadRelayListener, public ::testing::WithParamInterface<BadRelayCase> {};

TEST_P(PhoneBadRelay, TheListenerRecoversAndRunsEachCommandOnce) {
  const BadRelayCase& c = GetParam();
  relay.emplace(std::vector<std::string>{"--mode", c.mode, "--bad-streams", std::to_string(c.bad_streams),
                                         "--keepalive", "0.5", "--stream-seconds", "1.5"},
                "bad_relay.py");
  if (!relay->running()) GTEST_SKIP() << "no loopback relay: " << relay->error();

  // In the cache before the first stream: a good command, and what is not ours to run:
  // text that is not sealed, a command sealed with another key or for the reply topic,
  // and another phone's command on its own topic (a stream of ours carries that only when
  // the relay mixes up topics).
  publish_command("first", 1, a, a.command_topic, a.command_topic);
  publish(a.command_topic, R"({"n":"plain","t":1,"cmd":"panel","args":{"mark":91}})");
  publish_command("wrong-key", 92, b, a.command_topic, a.command_topic);
  publish_command("wrong-topic", 93, a, a.command_topic, a.reply_topic);
  publish_command("stranger", 94, b, b.command_topic, b.command_topic);

  // The long line is the only large thing this process would hold. libcurl is loaded (by
  // the publishing) before the measuring starts.
  std::optional<MemoryGrowth> memory;
  if (std::string(c.mode) == "long-line") memory.emplace();

  start_listening();
  // The second command goes out while the last bad stream is on (or just over).
  ASSERT_TRUE(eventually([&] { return streams() >= c.bad_streams; })) << stats().dump();
  publish_command("second", 2, a, a.command_topic, a.command_topic);
  EXPECT_TRUE(eventually([&] { return answered("second"); })) << stats().dump();
  EXPECT_TRUE(eventually([&] { return answered("first"); })) << stats().dump();
  // Two more streams hand out the cache again, so both commands are seen once more after
  // they were run.
  const int handled_by = streams();
  EXPECT_TRUE(eventually([&] { return streams() >= handled_by + 2; })) << stats().dump();
  stop_listening();

  EXPECT_EQ(engine.marks(), (std::vector<int>{1, 2}));
  int ok = 0;
  int again = 0;
  for (const Json& reply : replies(a)) {
    SCOPED_TRACE(reply.dump());
    ASSERT_TRUE(reply.is_object());
    const std::string id = reply.value("re", "");
    ASSERT_TRUE(id == "first" || id == "second");
    if (reply.value("ok", false)) {
      ++ok;
      EXPECT_EQ(reply.value("mark", -1), id == "first" ? 1 : 2);
    } else {
      ++again;
      EXPECT_EQ(reply.value("error", ""), kAlreadyHandled);
    }
  }
  EXPECT_EQ(ok, 2);
  EXPECT_GE(again, 2);
  EXPECT_EQ(replies(b).size(), 0u);

  const Json seen = stats();
  const bool stalls = std::string(c.mode).rfind("stall-", 0) == 0;
  if (stalls && !hang_ups_show()) {
    std::printf("not checked here: how the stalled streams ended (the relay sees no hang-up under wine)\n");
  } else {
    ASSERT_EQ(seen["bad"].size(), static_cast<std::size_t>(c.bad_streams)) << seen.dump();
  }
  for (const Json& stream : seen["bad"]) {
    SCOPED_TRACE(stream.dump());
    EXPECT_EQ(stream["outcome"], c.outcome);
    if (std::string(c.mode) == "long-line") {
      // The client hung up soon after its cap (1 MiB), with half the line still to come.
      EXPECT_LT(stream["sent"].get<std::int64_t>(), kLongLine / 2);
    }
  }
  if (memory) {
    const auto growth = memory->end();
    std::printf("long line: %s bytes of it sent, memory grew by %s KiB\n", seen["bad"][0]["sent"].dump().c_str(),
                growth ? std::to_string(*growth / 1024).c_str() : "(no figure)");
    // A client that kept the line would have grown by its 10 MiB at least.
    if (growth) {
      EXPECT_LT(*growth, 6 * 1024 * 1024);
    }
  }
  const std::vector<std::string> statuses = engine.statuses();
  if (c.status) {
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), unreachable_text(relay->url(), *c.status)),
              statuses.end());
  } else {
    EXPECT_EQ(statuses, std::vector<std::string>{});
  }
}

// A relay that cuts every stream: a few are made again at once, then each waits out the
// back-off instead of the thread spinning on the relay.
TEST_F(BadRelayListener, ARelayThatCutsEveryStreamGetsTheBackOffAfterAFewTries) {
  relay.emplace(std::vector<std::string>{"--mode", "cut-line", "--bad-streams", "1000000", "--keepalive", "0.5"},
                "bad_relay.py");
  if (!relay->running()) GTEST_SKIP() << "no loopback relay: " << relay->error();
  start_listening();
  ASSERT_TRUE(eventually([&] { return streams() >= 8; })) << stats().dump();
  stop_listening();
  const int made = streams();
  // Streams 2 to 4 follow at once; every later one only after the first back-off step's
  // five seconds (the last wait may have been cut short by the stop).
  EXPECT_GE(slept.load(), kFirstBackOffSeconds * (made - 5)) << made << " streams";
  EXPECT_LE(made, 40);
}

INSTANTIATE_TEST_SUITE_P(Cases, PhoneBadRelay, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadRelayCase>& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.mode)) name += ch == '-' ? '_' : ch;
                           return name;
                         });

}  // namespace
}  // namespace lw::remote
