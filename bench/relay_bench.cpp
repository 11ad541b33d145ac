// One command from a phone as the listening thread handles it: parse the event line,
// unseal, run every check, rewrite remote-cursor and remote-seen, seal and hand over the
// reply (to an HTTP client that only keeps it); and a fresh command behind a day-old
// backlog. Beside it, in the same run, the
// cryptography it cannot do without: AES-256-GCM decryption and SHA-256 of 1 KiB.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json_file.h"
#include "os/crypto.h"
#include "os/http.h"
#include "os/os.h"
#include "remote/relay_phones.h"
#include "remote/relay_sealing.h"
#include "remote/relay_session.h"

namespace {

namespace fs = std::filesystem;
using lw::Json;

constexpr std::int64_t kStart = 1'700'000'000;
constexpr std::size_t kBatch = 4096;

class KeepingHttp final : public lw::os::Http {
 public:
  std::optional<std::string> get_lines(const std::string&, const std::function<bool(int, std::string_view)>&,
                                       const std::function<bool(std::string_view)>&,
                                       const std::atomic<bool>&) override {
    return std::nullopt;
  }
  std::optional<std::string> post(const std::string&, std::string_view body, std::string_view,
                                  std::string_view) override {
    last_body.assign(body);
    ++posts;
    return std::nullopt;
  }
  std::string last_body;
  std::size_t posts = 0;
};

std::string bench_key() {
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(0x40 + i));
  return key;
}

// A batch of event lines, one fresh command each, sent `spacing` seconds apart, and a
// session in a data directory of its own to take them.
struct Batch {
  Batch(const lw::remote::UsablePhone& phone, std::int64_t spacing, int round) {
    dir = fs::temp_directory_path() /
          ("lidwarden-relay-bench-" + std::to_string(lw::os::current_process_id()) + "-" + std::to_string(round));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (std::size_t i = 0; i < kBatch; ++i) {
      const std::int64_t t = kStart + static_cast<std::int64_t>(i) * spacing;
      const std::string plaintext = lw::to_reply_text(
          Json{{"n", "cmd-" + std::to_string(round) + "-" + std::to_string(i)}, {"t", t}, {"cmd", "mode"},
               {"args", {{"mode", "auto"}}}, {"dev", "Pixel 8"}});
      lines.push_back(lw::to_reply_text(
          Json{{"id", "Xb3kQ9zLm2Pa"}, {"time", t}, {"event", "message"}, {"topic", phone.command_topic},
               {"message", lw::remote::seal(plaintext, phone.key, phone.command_topic).value()}}));
      times.push_back(t);
    }
    session = std::make_unique<lw::remote::RelaySession>(
        http, http, [this] { return now; }, dir, std::vector{phone}, "https://relay.example",
        [](const lw::remote::UsablePhone&, const std::string&, const Json&, std::optional<std::string>) {
          return Json{{"ok", true}};
        });
  }
  ~Batch() {
    session.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  fs::path dir;
  KeepingHttp http;
  std::int64_t now = kStart;
  std::vector<std::string> lines;
  std::vector<std::int64_t> times;
  std::unique_ptr<lw::remote::RelaySession> session;
};

// The argument is the spacing of the commands in seconds: 600 keeps the remembered ids
// few, as a person's use does; 3 fills the three-hour window towards its limit (3620).
void BM_RelayHandleCommand(benchmark::State& state) {
  const auto phone = lw::remote::usable_phones({lw::remote::Phone{.id = "0a1b2c3d", .key = bench_key()}}).at(0);
  const std::int64_t spacing = state.range(0);
  int round = 0;
  auto batch = std::make_unique<Batch>(phone, spacing, round);
  std::size_t next = 0;
  std::size_t replies = 0;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      replies += batch->http.posts;
      batch = std::make_unique<Batch>(phone, spacing, ++round);
      next = 0;
      state.ResumeTiming();
    }
    batch->now = batch->times[next];
    batch->session->handle_line(batch->lines[next]);
    ++next;
  }
  replies += batch->http.posts;
  // Every command must have been answered, and answered "ok".
  if (replies != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a command got no reply");
  const auto last = lw::remote::unseal(batch->http.last_body, phone.key, phone.reply_topic);
  if (!last || last->find("\"ok\":true") == std::string::npos) state.SkipWithError("the last reply was not ok");
}
BENCHMARK(BM_RelayHandleCommand)->Arg(600)->Arg(3);

// A relay's backlog of 10,000 commands a day old (a laptop asleep since yesterday, the
// relay keeping what the phone sent meanwhile) with one fresh command behind it: the time
// until the fresh one is answered. Compare with one command alone above.
void BM_RelayFreshCommandBehindAStaleBacklog(benchmark::State& state) {
  const auto phone = lw::remote::usable_phones({lw::remote::Phone{.id = "0a1b2c3d", .key = bench_key()}}).at(0);
  const std::int64_t now = kStart + 86'400;
  std::vector<std::string> lines;
  const auto line = [&](const std::string& id, std::int64_t t, std::int64_t relay_time) {
    const std::string plaintext = lw::to_reply_text(Json{{"n", id}, {"t", t}, {"cmd", "mode"}, {"args", {{"mode", "auto"}}}});
    return lw::to_reply_text(Json{{"time", relay_time}, {"event", "message"}, {"topic", phone.command_topic},
                                  {"message", lw::remote::seal(plaintext, phone.key, phone.command_topic).value()}});
  };
  for (int i = 0; i < 10'000; ++i) lines.push_back(line("old-" + std::to_string(i), kStart + i, kStart + i));
  lines.push_back(line("fresh", now, now));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = fs::temp_directory_path() / ("lidwarden-relay-backlog-" +
                                                      std::to_string(lw::os::current_process_id()) + "-" +
                                                      std::to_string(round++));
    fs::create_directories(dir);
    KeepingHttp http;
    auto session = std::make_unique<lw::remote::RelaySession>(
        http, http, [now] { return now; }, dir, std::vector{phone}, "https://relay.example",
        [](const lw::remote::UsablePhone&, const std::string&, const Json&, std::optional<std::string>) {
          return Json{{"ok", true}};
        });
    state.ResumeTiming();
    for (const std::string& event : lines) session->handle_line(event);
    state.PauseTiming();
    const auto last = lw::remote::unseal(http.last_body, phone.key, phone.reply_topic);
    if (http.posts != 1 || !last || last->find("\"re\":\"fresh\"") == std::string::npos) {
      state.SkipWithError("the fresh command was not the one answered");
    }
    session.reset();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RelayFreshCommandBehindAStaleBacklog)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReferenceAesGcmDecrypt1KiB(benchmark::State& state) {
  const std::string key = bench_key();
  const std::string nonce(12, '\x07');
  const std::string sealed = lw::os::aes256gcm_encrypt(key, nonce, "topic", std::string(1024, 'x')).value();
  for (auto _ : state) benchmark::DoNotOptimize(lw::os::aes256gcm_decrypt(key, nonce, "topic", sealed));
}
BENCHMARK(BM_ReferenceAesGcmDecrypt1KiB);

void BM_ReferenceSha256_1KiB(benchmark::State& state) {
  const std::string data(1024, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(lw::os::sha256(data));
}
BENCHMARK(BM_ReferenceSha256_1KiB);

}  // namespace
