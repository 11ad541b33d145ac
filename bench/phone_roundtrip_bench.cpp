// A phone's command to the running app and back, through the loopback relay: the built
// app serves a simulated laptop, idle, paired with one phone from its menu; the phone
// (this program) seals "panel" for the command topic, publishes it, and waits on its open
// subscription to the reply topic for the sealed reply naming it. Beside it, in the same
// run, the relay alone: an echo in this process that republishes each message it hears,
// so both paths cross the relay twice and the ratio says what the app adds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/encoding.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "os/http.h"
#include "os/os.h"
#include "os/sim/sim_machine.h"
#include "remote/relay_sealing.h"
#include "settings/files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The app admits 30 commands a rolling minute. Moving the simulated clock 35 s before
// every 15 commands keeps at most two such groups in any minute; a step of 46 s or more
// would look like a sleep to the app, which then listens afresh.
constexpr int kGroup = 15;
constexpr double kStepSeconds = 35;
constexpr int kCommands = 100;

fs::path built_program(const std::string& name) {
  const auto bench_dir = lw::os::own_executable_path().value_or(fs::path(".")).parent_path();
  return bench_dir.parent_path() / name;
}

std::optional<fs::path> python3() {
  const std::string path = lw::os::real_env("PATH").value_or("");
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / "python3";
    std::error_code ec;
    if (end > start && fs::is_regular_file(candidate, ec)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

// Arrival times of the messages heard on one subscription, by the id they name.
class Arrivals {
 public:
  void add(const std::string& id) {
    std::lock_guard lock(mutex_);
    at_.emplace(id, Clock::now());
    changed_.notify_all();
  }
  std::optional<Clock::time_point> wait(const std::string& id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return at_.contains(id); })) return std::nullopt;
    return at_[id];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Clock::time_point> at_;
};

// A stream of `topics` read on a thread of its own until the object ends.
class Subscription {
 public:
  Subscription(std::string url, std::function<void(const lw::Json& event)> on_message)
      : on_message_(std::move(on_message)), thread_([this, url = std::move(url)] { run(url); }) {}
  ~Subscription() {
    stop_ = true;
    thread_.join();
  }
  bool wait_open() {
    return eventually([&] { return open_.load(); }, 10s);
  }

 private:
  void run(const std::string& url) {
    const auto http = lw::os::make_http();
    (void)http->get_lines(
        url, [](int status, std::string_view) { return status == 200; },
        [&](std::string_view line) {
          const auto event = lw::parse_json_sorted(line);
          if (!event || !event->is_object()) return true;
          if (event->value("event", "") == "open") open_ = true;
          if (event->value("event", "") == "message") on_message_(*event);
          return true;
        },
        stop_);
  }
  std::function<void(const lw::Json&)> on_message_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> open_{false};
  std::thread thread_;
};

class PairedApp {
 public:
  PairedApp() {
    fs::create_directories(data());
    start_relay();
    if (lw::write_atomic(machine_file_, lw::to_file_text(lw::os::default_machine())) ||
        lw::write_atomic(data() / "remote.json", R"({"server": ")" + relay_url_ + R"("})")) {
      throw std::runtime_error("could not write the laptop and remote.json");
    }
    machine_ = std::make_unique<lw::os::SimMachine>(machine_file_);
    lw::os::Launch launch;
    launch.program = built_program("lidwarden-app");
    // No session bus: the phone key goes to a key file here, not to anyone's keyring.
    launch.env = {{"APPDATA", lw::path_to_utf8(dir_)},
                  {"LIDWARDEN_MACHINE", lw::path_to_utf8(machine_file_)},
                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lidwarden-bench-session-bus"}};
    launch.capture_output = true;
    app_ = lw::os::start_child(launch);
    if (!app_) throw std::runtime_error("the app did not start");
    if (!eventually([&] { return !machine_->snapshot()["tray"]["menu"].empty(); }, 30s)) {
      throw std::runtime_error("the app never showed its menu");
    }
    pair();
  }
  ~PairedApp() {
    machine_->click_menu_item("quit");
    if (!app_->wait(10s)) app_->kill();
    std::error_code ec;
    fs::remove(port_file_, ec);  // ends the relay
    if (relay_ && !relay_->wait(5s)) relay_->kill();
    fs::remove_all(dir_, ec);
  }

  fs::path data() const { return dir_ / "Lidwarden"; }
  lw::os::SimMachine& machine() { return *machine_; }
  const std::string& relay_url() const { return relay_url_; }
  const std::string& key() const { return key_; }
  const std::string& command_topic() const { return command_topic_; }
  const std::string& reply_topic() const { return reply_topic_; }

 private:
  void start_relay() {
    const auto python = python3();
    if (!python) throw std::runtime_error("python3 is not on PATH");
    lw::os::Launch launch;
    launch.program = *python;
    launch.args = {lw::path_to_utf8(fs::path(__FILE__).parent_path().parent_path() / "tests" / "support" / "relay.py"),
                   "--port-file", lw::path_to_utf8(port_file_), "--owner-pid",
                   std::to_string(lw::os::current_process_id())};
    launch.capture_output = true;
    relay_ = lw::os::start_child(launch);
    if (!relay_) throw std::runtime_error("the relay did not start");
    int port = 0;
    if (!eventually([&] { return std::ifstream(port_file_) >> port && port > 0; }, 20s)) {
      throw std::runtime_error("the relay gave no port");
    }
    relay_url_ = "http://127.0.0.1:" + std::to_string(port);
  }

  // As a phone pairs: the link on the page the menu's "pair" writes carries the key.
  void pair() {
    machine_->click_menu_item("phone:pair");
    std::smatch found;
    std::string page;
    if (!eventually(
            [&] {
              page = lw::read_file(data() / "phone.html").value_or("");
              return page.find("</html>") != std::string::npos &&
                     std::regex_search(page, found, std::regex("#k=([A-Za-z0-9_-]{43})&"));
            },
            30s)) {
      throw std::runtime_error("no pairing link on the page");
    }
    const auto key = lw::base64url_decode(found[1].str());
    if (!key || key->size() != 32) throw std::runtime_error("the link's key is not 32 bytes");
    key_ = *key;
    command_topic_ = lw::remote::topic_for(lw::remote::kCommandLabel, key_).value();
    reply_topic_ = lw::remote::topic_for(lw::remote::kReplyLabel, key_).value();
  }

  fs::path dir_ = fs::temp_directory_path() / ("lidwarden-phone-bench-" + std::to_string(lw::os::current_process_id()));
  fs::path machine_file_ = dir_ / "laptop.json";
  fs::path port_file_ = dir_ / "relay-port";
  std::unique_ptr<lw::os::Child> relay_;
  std::string relay_url_;
  std::unique_ptr<lw::os::SimMachine> machine_;
  std::unique_ptr<lw::os::Child> app_;
  std::string key_;
  std::string command_topic_;
  std::string reply_topic_;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One iteration: a "panel" from the phone to its reply, then the relay echo. The time
// reported is the app's round trip; the counters give both medians and their ratio.
void BM_PhonePanelRoundTrip(benchmark::State& state) {
  std::unique_ptr<PairedApp> app;
  try {
    app = std::make_unique<PairedApp>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    for (auto _ : state) {
    }
    return;
  }
  const std::string echo_in = "bench-echo-in";
  const std::string echo_out = "bench-echo-out";
  Arrivals arrivals;
  std::atomic<int> refused{0};  // a refusal would be quick and prove nothing
  // The phone's one open subscription: its reply topic, and the echo's output.
  Subscription phone(app->relay_url() + "/" + app->reply_topic() + "," + echo_out + "/json",
                     [&](const lw::Json& event) {
                       if (event.value("topic", "") == echo_out) {
                         arrivals.add("echo:" + event.value("message", ""));
                         return;
                       }
                       const auto opened = lw::remote::unseal(event.value("message", ""), app->key(), app->reply_topic());
                       const auto reply = opened ? lw::parse_json_sorted(*opened) : std::nullopt;
                       if (!reply || !reply->is_object()) return;
                       const std::string id = reply->value("re", "");
                       if (id.starts_with("bench-") && reply->value("ok", false) != true) ++refused;
                       arrivals.add(id);
                     });
  const auto echo_http = lw::os::make_http();
  Subscription echo(app->relay_url() + "/" + echo_in + "/json", [&](const lw::Json& event) {
    (void)echo_http->post(app->relay_url() + "/" + echo_out, event.value("message", ""), "", "");
  });
  if (!phone.wait_open() || !echo.wait_open()) {
    state.SkipWithError("the subscriptions did not open");
    for (auto _ : state) {
    }
    return;
  }

  const auto http = lw::os::make_http();
  int sent = 0;
  const auto publish = [&](const std::string& id) {
    const lw::Json plain{{"n", id}, {"t", app->machine().os().clock.unix_seconds()}, {"cmd", "panel"},
                         {"args", lw::Json::object()}, {"dev", "Bench phone"}};
    const auto sealed = lw::remote::seal(plain.dump(), app->key(), app->command_topic()).value();
    const auto before = Clock::now();
    if (http->post(app->relay_url() + "/" + app->command_topic(), sealed, "", "")) return std::optional<Clock::time_point>();
    return std::optional(before);
  };
  // The app listens once its thread has connected after the pairing: ask until it answers.
  bool answered = false;
  for (int attempt = 0; attempt < 15 && !answered; ++attempt) {
    const std::string id = "warm-" + std::to_string(attempt);
    answered = publish(id) && arrivals.wait(id, 3s);
  }
  if (!answered) {
    state.SkipWithError("the app never answered the phone");
    for (auto _ : state) {
    }
    return;
  }

  std::vector<double> app_ms, echo_ms;
  int lost = 0;
  for (auto _ : state) {
    // Between two timed commands, never inside one.
    // The app ticks on the first command after a step, long before the next step.
    if (sent % kGroup == 0) app->machine().advance_seconds(kStepSeconds);
    const std::string id = "bench-" + std::to_string(sent++);
    const auto before = publish(id);
    const auto after = before ? arrivals.wait(id, 20s) : std::nullopt;
    if (!after) {
      ++lost;
      state.SetIterationTime(20.0);
      continue;
    }
    app_ms.push_back(ms_between(*before, *after));
    state.SetIterationTime(app_ms.back() / 1000.0);

    const auto echo_before = Clock::now();
    if (http->post(app->relay_url() + "/" + echo_in, id, "", "")) continue;
    if (const auto echoed = arrivals.wait("echo:" + id, 5s)) echo_ms.push_back(ms_between(echo_before, *echoed));
  }
  state.counters["app_median_ms"] = median(app_ms);
  state.counters["app_p90_ms"] = percentile(app_ms, 0.9);
  state.counters["relay_echo_median_ms"] = median(echo_ms);
  state.counters["ratio"] = median(echo_ms) > 0 ? median(app_ms) / median(echo_ms) : 0;
  state.counters["lost"] = lost;
  state.counters["refused"] = refused.load();
  if (lost > 0 || refused.load() > 0) state.SkipWithError("a command got no reply, or a refusal");
}
BENCHMARK(BM_PhonePanelRoundTrip)->Iterations(kCommands)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
