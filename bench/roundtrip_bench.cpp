// Round trips to the running app: the built app serves a simulated laptop while
// `lidwarden status` (a fresh process each time, as a person or an agent runs it) or the
// tool's own requester asks it things. Reported as medians over single round trips; the
// load run sends 1,000 requests from 8 clients at once and checks every reply is the
// sender's own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "cli/heartbeat.h"
#include "cli/requester.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "os/os.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path built_program(const std::string& name) {
  const auto bench_dir = lw::os::own_executable_path().value_or(fs::path(".")).parent_path();
  return bench_dir.parent_path() / name;
}

// Processor time the process has used so far, from /proc (Linux), in milliseconds.
double cpu_ms(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The app for every benchmark of the run, ended (and its folder removed) when the run
// ends or when it cannot be made to answer. A benchmark that finds no app skips with
// `problem()` rather than throwing out of the run, which would leave the app running.
class RunningApp {
 public:
  RunningApp() {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (lw::write_atomic(machine_, lw::to_file_text(lw::os::default_machine()))) {
      give_up("the machine file could not be written");
      return;
    }
    lw::os::Launch launch;
    launch.program = built_program("lidwarden-app");
    launch.env = env();
    app_ = lw::os::start_child(launch);
    if (!app_) {
      give_up("the app did not start");
      return;
    }
    // The tool takes an app without a heartbeat for one that is not running, and the first
    // heartbeat comes with the first tick, after start-up.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (lw::cli::app_gone(data())) {
      if (app_->wait(0ms) || std::chrono::steady_clock::now() > deadline) {
        give_up("the app wrote no heartbeat");
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    lw::cli::FolderRequester requester(data(), 10s);
    for (int i = 0; i < 10; ++i) {
      if (requester.send("status", lw::Json::object()).kind == lw::cli::Outcome::Kind::kReplied) return;
    }
    give_up("the app never answered");
  }
  ~RunningApp() { end(); }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // Empty while the app runs and answers.
  const std::string& problem() const { return problem_; }
  void give_up(std::string why) {
    problem_ = std::move(why);
    end();
  }
  void end() {
    if (app_) {
      if (problem_.empty()) (void)lw::cli::FolderRequester(data(), 5s).send("quit", lw::Json::object());
      if (!app_->wait(problem_.empty() ? 10s : 0ms)) app_->kill();
      (void)app_->wait(10s);
      app_.reset();
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 public:
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
    return {{"APPDATA", lw::path_to_utf8(dir_)}, {"LIDWARDEN_MACHINE", lw::path_to_utf8(machine_)}};
  }
  fs::path data() const { return dir_ / "Lidwarden"; }
  std::uint32_t pid() const { return app_->pid(); }

 private:
  fs::path dir_ = fs::temp_directory_path() / ("lidwarden-roundtrip-" + std::to_string(lw::os::current_process_id()));
  fs::path machine_ = dir_ / "laptop.json";
  std::unique_ptr<lw::os::Child> app_;
  std::string problem_;
};

RunningApp& app() {
  static RunningApp running;
  return running;
}

// `lidwarden status --json` from start to exit, as a script would run it.
void BM_StatusCommand(benchmark::State& state) {
  if (!app().problem().empty()) return state.SkipWithError(app().problem().c_str());
  lw::os::Launch launch;
  launch.program = built_program("lidwarden");
  launch.args = {"status", "--json"};
  launch.env = app().env();
  launch.capture_output = true;
  for (auto _ : state) {
    auto child = lw::os::start_child(launch);
    if (!child || child->wait(10s) != 0) state.SkipWithError("lidwarden status failed");
  }
}
BENCHMARK(BM_StatusCommand)->Iterations(1)->Repetitions(100)->ReportAggregatesOnly()->UseRealTime()->Unit(benchmark::kMillisecond);

// The same round trip without starting a process: request file in, reply file out.
void BM_StatusRequest(benchmark::State& state) {
  if (!app().problem().empty()) return state.SkipWithError(app().problem().c_str());
  lw::cli::FolderRequester requester(app().data(), 10s);
  for (auto _ : state) {
    if (requester.send("status", lw::Json::object()).kind != lw::cli::Outcome::Kind::kReplied) {
      state.SkipWithError("no reply");
    }
  }
}
BENCHMARK(BM_StatusRequest)->Iterations(1)->Repetitions(200)->ReportAggregatesOnly()->UseRealTime()->Unit(benchmark::kMillisecond);

// 8 clients at once. Each alternates a hold whose reason names the sender and the release
// of that hold by the id its reply gave, and leaves its last hold in force: a reply that
// reached the wrong client, or a request run twice or not at all, shows in the replies or
// in the holds left over (exactly one per client).
void BM_EightClients(benchmark::State& state) {
  constexpr int kClients = 8;
  if (!app().problem().empty()) return state.SkipWithError(app().problem().c_str());
  const auto each = static_cast<int>(state.range(0));
  const std::uint32_t pid = app().pid();
  double app_cpu_ms = 0;
  for (auto _ : state) {
    std::atomic<int> own{0}, wrong{0}, lost{0};
    const double cpu_before = cpu_ms(pid);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        lw::cli::FolderRequester requester(app().data(), 30s);
        std::string last_id;
        for (int i = 0; i < each; ++i) {
          const bool hold = i % 2 == 0;
          const std::string reason = "client " + std::to_string(c) + " request " + std::to_string(i);
          const auto answer = lw::cli::read_answer(
              hold ? requester.send("hold", {{"reason", reason}, {"minutes", 5}})
                   : requester.send("release", {{"id", last_id}}));
          if (answer.kind != lw::cli::Answer::Kind::kDone) {
            ++lost;
          } else if (hold && answer.reply.value("/hold/reason"_json_pointer, std::string()) == reason) {
            last_id = answer.reply.value("/hold/id"_json_pointer, std::string());
            ++own;
          } else if (!hold && answer.reply.value("released", -1) == 1) {
            ++own;
          } else {
            ++wrong;
          }
        }
      });
    }
    for (auto& t : clients) t.join();
    app_cpu_ms = cpu_ms(pid) - cpu_before;

    state.PauseTiming();
    lw::cli::FolderRequester requester(app().data(), 10s);
    const auto status = lw::cli::read_answer(requester.send("status", lw::Json::object()));
    const auto holds = status.reply.value("holds", lw::Json::array()).size();
    std::error_code ec;
    const bool replies_left = !fs::is_empty(app().data() / "replies", ec);
    (void)requester.send("release", {{"all", true}});
    state.counters["own_replies"] = own.load();
    state.counters["wrong_replies"] = wrong.load();
    state.counters["lost"] = lost.load();
    state.counters["holds_left"] = static_cast<double>(holds);
    state.counters["replies_left"] = replies_left ? 1 : 0;
    state.ResumeTiming();
    if (own != kClients * each || holds != kClients || replies_left) {
      const std::string why = "a reply was lost, wrong or doubled: own " + std::to_string(own.load()) + ", wrong " +
                              std::to_string(wrong.load()) + ", lost " + std::to_string(lost.load()) +
                              ", holds left " + std::to_string(holds);
      state.SkipWithError(why.c_str());
    }
  }
  state.counters["requests"] = kClients * each;
  state.counters["app_cpu_ms"] = app_cpu_ms;
  state.counters["app_cpu_us_per_request"] = app_cpu_ms * 1000.0 / (kClients * each);
}
BENCHMARK(BM_EightClients)->Arg(125)->Arg(31)->ArgName("each")->Iterations(1)->Repetitions(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
