// A long stretch of simulated time in the life of the built app on a simulated laptop:
// agents start, work, wait and stop, the lid opens and shuts, four terminals drive the
// companion tool at once and a paired phone sends commands through the loopback relay.
// Afterwards the app's memory and open descriptors are where they were after its first
// minute, its data folder holds nothing half-written or forgotten, and once it has quit
// the laptop's settings are exactly as they were before it started.
//
// LIDWARDEN_SOAK_MINUTES sets the simulated length (default 6, with one quiet stretch:
// under a minute of real time); scripts/soak runs the full hour and prints the figures.
// LIDWARDEN_SOAK_STEP_MS is the real time each 20 s step is given besides the app's tick
// (default 500); LIDWARDEN_SOAK_APP_DIR names a folder with other builds of lidwarden-app
// and lidwarden to run (a release build, for memory figures without sanitizers).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/env_number.h"
#include "support/phone_app.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The app takes a gap of 46 s between ticks for a sleep; 20 s steps stay clear of it, and
// three of them make the first minute.
constexpr int kStepSeconds = 20;
constexpr int kClients = 4;
constexpr double kTolerance = 0.05;
// After the first minute the scene runs in cycles of 14 steps: six of agents and holds
// coming and going, then eight quiet ones, long enough for the quiet minutes (one or two,
// as the terminals set them) to run out with the lid shut.
constexpr int kCycleSteps = 14;
constexpr int kBusySteps = 6;

// Whether the running process carries the address sanitizer's run-time library, which the
// native build links in.
bool sanitized(std::uint32_t pid) {
  std::ifstream maps(fs::path("/proc") / std::to_string(pid) / "maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libasan") != std::string::npos;
}

// A whole number from the environment within [low, high]; `fallback` when unset, nothing
// when set to anything else.
using test::env_number;

struct Figures {
  long rss_kb = -1;
  long anon_kb = -1;
  int fds = -1;
};

long status_kb(const std::string& status, const std::string& key) {
  const auto at = status.find("\n" + key + ":");
  if (at == std::string::npos) return -1;
  std::istringstream in(status.substr(at + key.size() + 2));
  long kb = -1;
  in >> kb;
  return kb;
}

// The app's resident memory and open descriptors as /proc shows them. A descriptor opens
// for a moment while a file is written or the relay is dialled, and memory comes and goes
// with a command being answered: the least of ten looks over a second is what it keeps.
Figures figures_of(std::uint32_t pid) {
  Figures f;
  int fds = INT_MAX;
  long rss = LONG_MAX;
  long anon = LONG_MAX;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  for (int look = 0; look < 10; ++look) {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    if (!ec) fds = std::min(fds, n);
    std::ifstream in(proc / "status");
    std::stringstream text;
    text << in.rdbuf();
    if (const long kb = status_kb("\n" + text.str(), "VmRSS"); kb >= 0) rss = std::min(rss, kb);
    if (const long kb = status_kb("\n" + text.str(), "RssAnon"); kb >= 0) anon = std::min(anon, kb);
    std::this_thread::sleep_for(100ms);
  }
  if (fds != INT_MAX) f.fds = fds;
  if (rss != LONG_MAX) f.rss_kb = rss;
  if (anon != LONG_MAX) f.anon_kb = anon;
  return f;
}

bool within(long first, long last) {
  return first > 0 && last >= 0 && static_cast<double>(last) <= static_cast<double>(first) * (1 + kTolerance) &&
         static_cast<double>(last) >= static_cast<double>(first) * (1 - kTolerance);
}

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

// What one terminal sent, and what it found wrong.
struct Client {
  int index = 0;
  int sent = 0;
  std::map<std::string, int> by_command;
  int fault_count = 0;
  std::vector<std::string> faults;  // the first few, for the report
  std::optional<int> quiet_minutes;  // the last value this client set
};

// Lets the main thread stop every client between two of its rounds, and wait until all
// have stopped: the figures are read with the app idle, and no hold is left open then.
class Gate {
 public:
  bool close_and_wait(int clients) {
    std::unique_lock lock(mutex_);
    closed_ = true;
    return changed_.wait_for(lock, 120s, [&] { return parked_ == clients; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    if (!closed_) return;
    ++parked_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !closed_; });
    --parked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  int parked_ = 0;
};

// An agent process slot: a pid the test starts an agent under, lets work, wait, and end,
// and starts again later as a new process. Reusing the pids keeps the machine file short.
struct Slot {
  std::uint32_t pid;
  const char* agent;  // its id for `lidwarden hook`
  const char* image;
  int busy_percent;
  enum State { kAbsent, kWorking, kWaiting } state = kAbsent;
};

constexpr std::uint32_t kChromePid = 7300;  // slowed with the lid shut under the balanced preset

class Soak : public test::PhoneApp {
 protected:
  // The programs under test: this build's, or those in LIDWARDEN_SOAK_APP_DIR (a release
  // build, for memory figures without sanitizers).
  static fs::path program(const std::string& name) {
    const auto folder = os::real_env("LIDWARDEN_SOAK_APP_DIR");
    if (!folder || folder->empty()) return test::built_program(name);
    return path_from_utf8(*folder) / name;
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
    return {{"APPDATA", path_to_utf8(dir.path())},
            {"LIDWARDEN_MACHINE", path_to_utf8(machine_file)},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lidwarden-test-session-bus"}};
  }
  void start_soak_app() {
    os::Launch l;
    l.program = program("lidwarden-app");
    l.env = env();
    // Freed memory waits in the address sanitizer's quarantine before it is reused, so
    // resident memory would climb for that alone: without it the figure shows the app's
    // own use. An app built without the sanitizer ignores the variable.
    const std::string given = os::real_env("ASAN_OPTIONS").value_or("");
    l.env.emplace_back("ASAN_OPTIONS", given + (given.empty() ? "" : ":") +
                                           "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    l.capture_output = true;
    l.capture_errors = true;
    app = os::start_child(l);
    ASSERT_TRUE(app);
  }
  ToolRun lidwarden(std::vector<std::string> args, bool wait_for_app = true) {
    if (wait_for_app) args.insert(args.end(), {"--timeout", "30"});
    os::Launch launch;
    launch.program = program("lidwarden");
    launch.args = std::move(args);
    launch.env = env();
    launch.capture_output = true;
    launch.capture_errors = true;
    std::string error;
    auto child = os::start_child(launch, &error);
    ToolRun run;
    if (!child) {
      run.err = error;
      return run;
    }
    run.code = child->wait(90s).value_or(-1);
    if (run.code == -1) child->kill();
    run.out = child->output();
    run.err = child->error_output();
    return run;
  }
  // The time the app's last tick wrote into its heartbeat, on its own clock.
  std::int64_t heartbeat() {
    std::istringstream in(read_file(data / "alive").value_or(""));
    std::int64_t t = -1;
    in >> t;
    return t;
  }

  // ---- the phone ----
  // Stamped with the simulated clock, which runs an hour ahead by the end.
  std::optional<Json> phone(const std::string& cmd, const Json& args, std::chrono::seconds limit = 20s) {
    return command(cmd, args, limit, machine->os().clock.unix_seconds());
  }

  // ---- one terminal's round of commands ----
  void check(Client& c, const std::string& what, const ToolRun& run, bool sane) {
    ++c.sent;
    ++c.by_command[what];
    if (run.code == 0 && run.err.empty() && sane) return;
    ++c.fault_count;
    if (c.faults.size() < 5) {
      c.faults.push_back(fmt::format("client {} {}: exit {}, out [{}], err [{}]", c.index, what, run.code,
                                     run.out.substr(0, 300), run.err.substr(0, 300)));
    }
  }
  static bool holds_are_clients(const Json& holds) {
    return holds.is_array() && std::all_of(holds.begin(), holds.end(), [](const Json& h) {
             return h.is_object() && h.value("reason", "").starts_with("Soak client ");
           });
  }
  void round(Client& c, int n) {
    const std::string reason = fmt::format("Soak client {}", c.index);
    ToolRun run = lidwarden({"status"});
    check(c, "status", run,
          !run.out.empty() && run.out.front() != '\n' && run.out.find("\nMode: auto · ") != std::string::npos);

    run = lidwarden({"status", "--json"});
    auto reply = parse_json_sorted(run.out);
    check(c, "status --json", run,
          reply && reply->value("ok", false) && reply->value("mode", "") == "auto" &&
              holds_are_clients(reply->value("holds", Json())) && (*reply)["lid_closed"].is_boolean());

    std::string id;
    if (holds_allowed.load()) {
      run = lidwarden({"hold", "--minutes", std::to_string(10 + c.index), "--reason", reason, "--json"});
      reply = parse_json_sorted(run.out);
      if (reply && reply->value("ok", false) && (*reply)["hold"].is_object() &&
          (*reply)["hold"].value("reason", "") == reason) {
        id = (*reply)["hold"].value("id", "");
      }
      check(c, "hold", run, !id.empty());
    }

    run = lidwarden({"panel"});
    check(c, "panel", run, run.out.find("\nMode: auto · ") != std::string::npos);

    if (!id.empty()) {
      run = lidwarden({"release", id, "--json"});
      reply = parse_json_sorted(run.out);
      check(c, "release", run, reply && reply->value("ok", false) && reply->value("released", -1) == 1);
    }

    if (c.index == 0) {
      // One terminal changes a setting; config.json must end as its last change left it.
      const int minutes = 1 + n % 2;
      run = lidwarden({"set", "quiet_minutes", std::to_string(minutes)});
      const bool sane = run.out.substr(0, run.out.find('\n')) == fmt::format("quiet_minutes set to {}.", minutes);
      check(c, "set", run, sane);
      if (run.code == 0 && sane) c.quiet_minutes = minutes;
    } else if (n % 3 == 0) {
      run = lidwarden({"energy"});
      check(c, "energy", run,
            run.out.starts_with("Apps using the processor") ||
                run.out == "No app is using the processor noticeably.\n");
    } else if (n % 3 == 1) {
      run = lidwarden({"power"});
      check(c, "power", run, run.out.find("\nLid: ") != std::string::npos);
    } else {
      run = lidwarden({"config"});
      check(c, "config", run, run.out.starts_with("Config file: ") && run.out.find("config.json") != std::string::npos);
    }
  }

  // ---- the agents and the lid ----
  void hook(const Slot& slot, const char* state) {
    const ToolRun run = lidwarden({"hook", slot.agent, state}, false);
    ++hooks_sent;
    if (run.code != 0 || !run.err.empty()) scene_faults.push_back(fmt::format("hook {} {}: {}", slot.agent, state, run.err));
  }
  void set_busy(std::uint32_t pid, int percent) {
    machine->change([&](OrderedJson& m) {
      for (auto& p : m["processes"]) {
        if (p["pid"] == pid) p["busy_percent"] = percent;
      }
    });
  }
  void start_agent(Slot& slot) {
    os::SimProcess p;
    p.pid = slot.pid;
    p.parent = 4012;
    p.name = slot.image;
    p.path = std::string("C:\\Users\\dev\\.local\\bin\\") + slot.image;
    p.start = os::kUnixEpochAsFileTime +
              static_cast<os::FileTime>(machine->os().clock.unix_seconds()) * 10'000'000ULL;
    OrderedJson entry = os::process_entry(p);
    entry["busy_percent"] = slot.busy_percent;
    // The ended process under this pid makes way for the new one.
    machine->change([&](OrderedJson& m) {
      auto& list = m["processes"];
      for (auto it = list.begin(); it != list.end();) {
        it = (*it)["pid"] == slot.pid ? list.erase(it) : it + 1;
      }
      list.push_back(entry);
    });
    slot.state = Slot::kWorking;
    ++agent_starts;
    hook(slot, "working");
  }
  void work(Slot& slot) {
    set_busy(slot.pid, slot.busy_percent);
    slot.state = Slot::kWorking;
    hook(slot, "working");
  }
  void wait_for_person(Slot& slot) {
    set_busy(slot.pid, 0);
    slot.state = Slot::kWaiting;
    hook(slot, "waiting");
  }
  void stop(Slot& slot) {
    machine->set_exited(slot.pid);
    slot.state = Slot::kAbsent;
    hook(slot, "finished");
  }
  void set_lid(bool closed) {
    machine->set_lid_closed(closed);
    lid_closed = closed;
    if (closed) ++lid_closes;
  }

  std::vector<Slot> slots{{7100, "claude-code", "claude.exe", 40},
                          {7101, "claude-code", "claude.exe", 60},
                          {7200, "codex", "codex.exe", 50},
                          {7201, "codex", "codex.exe", 30}};
  std::atomic<bool> holds_allowed{true};
  bool lid_closed = false;
  int quiet_stretches = 0;
  int lid_closes = 0;
  int agent_starts = 0;
  int hooks_sent = 0;
  std::vector<std::string> scene_faults;
};

std::string first_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Every path under `root` whose name contains ".tmp".
std::vector<std::string> temporary_files(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find(".tmp") != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    found.push_back(it->path().filename().string());
  }
  return found;
}

TEST_F(Soak, AgentsLidTerminalsAndAPhoneForAnHourLeaveNothingBehind) {
#ifdef _WIN32
  GTEST_SKIP() << "reads the app's memory and descriptors from /proc";
#endif
  const auto minutes = env_number("LIDWARDEN_SOAK_MINUTES", 6, 2, 24 * 60);
  ASSERT_TRUE(minutes) << "LIDWARDEN_SOAK_MINUTES must be a whole number of minutes from 2 to 1440";
  const auto step_ms = env_number("LIDWARDEN_SOAK_STEP_MS", 500, 0, 60'000);
  ASSERT_TRUE(step_ms) << "LIDWARDEN_SOAK_STEP_MS must be a whole number of milliseconds up to 60000";
  const int steps = *minutes * 60 / kStepSeconds;
  const auto started = std::chrono::steady_clock::now();

  relay.emplace();
  if (!relay->running()) GTEST_SKIP() << "no loopback relay: " << relay->error();
  ASSERT_FALSE(write_atomic(data / "remote.json", R"({"server": ")" + relay->url() + R"("})"));

  // Two apps the balanced preset slows while the lid is shut and the laptop kept awake.
  for (const auto& [pid, image] : {std::pair<std::uint32_t, const char*>{kChromePid, "chrome.exe"},
                                   std::pair<std::uint32_t, const char*>{kChromePid + 1, "slack.exe"}}) {
    os::SimProcess p;
    p.pid = pid;
    p.parent = 4012;
    p.name = image;
    p.path = std::string("C:\\Program Files\\") + image;
    machine->add_process(p);
    set_busy(pid, 25);
  }
  const OrderedJson before = machine->snapshot();

  start_soak_app();
  ASSERT_TRUE(eventually([&] { return !head_label().empty(); })) << machine->snapshot()["tray"].dump();
  ASSERT_TRUE(pair_and_use()) << read_file(data / "phone.html").value_or("(no phone.html)");
  // The listener has connected once a command is answered.
  ASSERT_TRUE(eventually([&] { return phone("panel", Json::object(), 3s).has_value(); }, 45s))
      << "no reply on " << reply_topic;
  const auto config_at_start = parse_json_sorted(read_file(data / "config.json").value_or(""));
  ASSERT_TRUE(config_at_start);

  // ---- four terminals ----
  std::vector<Client> clients(kClients);
  Gate gate;
  std::atomic<bool> stop_clients{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    clients[i].index = i;
    threads.emplace_back([&, i] {
      for (int n = 0; !stop_clients.load(); ++n) {
        gate.pass();
        if (stop_clients.load()) break;
        round(clients[i], n);
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  struct Joiner {
    std::atomic<bool>& stop;
    Gate& gate;
    std::vector<std::thread>& threads;
    ~Joiner() {
      stop = true;
      gate.open();
      for (auto& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } joiner{stop_clients, gate, threads};

  // ---- the simulated hour ----
  start_agent(slots[0]);
  start_agent(slots[2]);
  std::mt19937 random(20261215);
  std::uniform_real_distribution<double> roll(0, 1);
  std::uniform_int_distribution<int> lid_steps(2, 9);
  int lid_countdown = lid_steps(random);
  int phone_sent = 0, phone_faults = 0, notifications = 0, sleep_requests = 0, slowed_steps = 0, awake_steps = 0,
      awake_ends = 0;
  bool was_awake = false;
  std::vector<std::string> phone_fault_texts;
  std::optional<Figures> first;
  std::vector<std::pair<int, Figures>> trend;
  const bool app_sanitized = sanitized(app->pid());
  OrderedJson tasks_after_first_minute;

  for (int step = 1; step <= steps; ++step) {
    machine->advance_seconds(kStepSeconds);
    const std::int64_t now = machine->os().clock.unix_seconds();

    // The first minute does a little of everything, so that what the app loads or builds
    // once is in place before the first figures are read.
    if (step == 1) {
      set_lid(true);
    } else if (step == 2) {
      set_lid(false);
      wait_for_person(slots[2]);
    } else if (step == 3) {
      stop(slots[2]);
      start_agent(slots[1]);
    } else if (const int phase = (step - 4) % kCycleSteps; phase >= kBusySteps) {
      // A quiet stretch: no agent, no hold, the lid shut for a while. The app stops
      // keeping awake, puts everything back and asks the laptop to sleep.
      if (phase == kBusySteps) {
        holds_allowed = false;
        for (Slot& slot : slots) {
          if (slot.state != Slot::kAbsent) stop(slot);
        }
      } else if (phase == kBusySteps + 1) {
        if (!lid_closed) set_lid(true);
      } else if (phase == kCycleSteps - 1) {
        ++quiet_stretches;
        set_lid(false);
        holds_allowed = true;
        lid_countdown = lid_steps(random);
      }
    } else {
      if (--lid_countdown <= 0) {
        set_lid(!lid_closed);
        lid_countdown = lid_steps(random);
      }
      for (Slot& slot : slots) {
        const double r = roll(random);
        switch (slot.state) {
          case Slot::kAbsent:
            if (r < 0.25) start_agent(slot);
            break;
          case Slot::kWorking:
            if (r < 0.15) {
              wait_for_person(slot);
            } else if (r < 0.25) {
              stop(slot);
            }
            break;
          case Slot::kWaiting:
            if (r < 0.3) {
              work(slot);
            } else if (r < 0.45) {
              stop(slot);
            }
            break;
        }
      }
    }
    // The lists the app only appends to are emptied as a person would, so the machine
    // file, which the app holds in memory, stays the same size over the hour.
    machine->change([&](OrderedJson& m) {
      notifications += static_cast<int>(m["notifications"]["shown"].size());
      sleep_requests += static_cast<int>(m["sleep"]["requests"].size());
      m["notifications"]["shown"] = OrderedJson::array();
      m["sleep"]["requests"] = OrderedJson::array();
      m["programs"]["started"] = OrderedJson::array();
    });

    if (!eventually([&] { return heartbeat() >= now; }, 30s)) {
      ADD_FAILURE() << "no tick in 30 s after step " << step << "; the app said: " << app->error_output();
      break;
    }

    // The phone, at about three commands a simulated minute: well under its limit of 30.
    const bool panel = step % 2 == 1;
    const auto reply = phone(panel ? "panel" : "mode", panel ? Json::object() : Json{{"mode", "auto"}});
    ++phone_sent;
    if (!reply || reply->value("ok", false) != true || !(*reply)["panel"].is_object() ||
        (*reply)["panel"].value("mode", "") != "auto") {
      ++phone_faults;
      if (phone_fault_texts.size() < 5) {
        phone_fault_texts.push_back(fmt::format("step {} {}: {}", step, panel ? "panel" : "mode",
                                                reply ? reply->dump() : "no reply"));
      }
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(*step_ms));
    machine->read([&](const OrderedJson& m) {
      const bool awake = !m["power_requests"]["held"].empty();
      if (awake) ++awake_steps;
      if (was_awake && !awake) ++awake_ends;
      was_awake = awake;
      for (const auto& p : m["processes"]) {
        if (p["pid"] == kChromePid && (p["priority_class"] != 32 || p["power_throttling"] == true)) ++slowed_steps;
      }
    });

    if (step * kStepSeconds % 600 == 0) trend.emplace_back(step * kStepSeconds / 60, figures_of(app->pid()));
    if (step * kStepSeconds == 60) {
      ASSERT_TRUE(gate.close_and_wait(kClients)) << "the terminals did not pause";
      std::this_thread::sleep_for(4500ms);  // two of the app's ticks with nothing to answer
      first = figures_of(app->pid());
      tasks_after_first_minute = machine->snapshot()["scheduled_tasks"];
      gate.open();
    }
  }
  ASSERT_TRUE(first);
  ASSERT_TRUE(gate.close_and_wait(kClients)) << "the terminals did not pause";
  std::this_thread::sleep_for(4500ms);
  const Figures last = figures_of(app->pid());
  stop_clients = true;
  gate.open();
  for (auto& t : threads) t.join();

  // ---- the figures ----
  const auto real_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  std::ostringstream report;
  report << fmt::format("[ soak ] {} simulated minutes in {} steps of {} s, {} s of real time\n", *minutes, steps,
                        kStepSeconds, real_seconds);
  report << fmt::format("[ soak ] after minute 1: VmRSS {} kB (anonymous {} kB), {} open descriptors\n", first->rss_kb,
                        first->anon_kb, first->fds);
  report << fmt::format("[ soak ] at the end:     VmRSS {} kB (anonymous {} kB), {} open descriptors\n", last.rss_kb,
                        last.anon_kb, last.fds);
  report << fmt::format("[ soak ] {}\n", app_sanitized
                                             ? "the app runs under AddressSanitizer, with its quarantine off"
                                             : "the app runs without sanitizers");
  if (!trend.empty()) {
    report << "[ soak ] every 10 simulated minutes, VmRSS kB / anonymous kB / descriptors:";
    for (const auto& [minute, f] : trend) report << fmt::format(" {}: {}/{}/{}", minute, f.rss_kb, f.anon_kb, f.fds);
    report << "\n";
  }
  for (const Client& c : clients) {
    std::string kinds;
    for (const auto& [what, count] : c.by_command) kinds += fmt::format("{}{} {}", kinds.empty() ? "" : ", ", what, count);
    report << fmt::format("[ soak ] terminal {}: {} commands ({}), {} faults\n", c.index, c.sent, kinds,
                          c.fault_count);
  }
  report << fmt::format("[ soak ] phone: {} commands, {} faults; hooks {}; agent starts {}; lid closed {} times\n",
                        phone_sent, phone_faults, hooks_sent, agent_starts, lid_closes);
  report << fmt::format(
      "[ soak ] steps keeping awake {} (ended {} times, {} quiet stretches), steps with chrome slowed {}; "
      "notifications {}, sleep requests {}\n",
      awake_steps, awake_ends, quiet_stretches, slowed_steps, notifications, sleep_requests);
  std::cout << report.str() << std::flush;
  RecordProperty("rss_kb_first", static_cast<int>(first->rss_kb));
  RecordProperty("rss_kb_last", static_cast<int>(last.rss_kb));
  RecordProperty("fds_first", first->fds);
  RecordProperty("fds_last", last.fds);
  RecordProperty("real_seconds", static_cast<int>(real_seconds));

  EXPECT_TRUE(within(first->fds, last.fds)) << "open descriptors " << first->fds << " -> " << last.fds;
  EXPECT_TRUE(within(first->rss_kb, last.rss_kb)) << "resident memory " << first->rss_kb << " kB -> " << last.rss_kb
                                                  << " kB";
  for (const Client& c : clients) {
    EXPECT_EQ(c.fault_count, 0) << first_lines(c.faults);
    EXPECT_GT(c.by_command.size(), 5u) << "terminal " << c.index << " never went round";
  }
  EXPECT_EQ(phone_faults, 0) << first_lines(phone_fault_texts);
  EXPECT_EQ(scene_faults, std::vector<std::string>());
  // The put-back checked below has something to put back.
  EXPECT_GT(slowed_steps, 0);
  if (quiet_stretches > 0) {
    EXPECT_GT(awake_ends, 0);
    EXPECT_GT(sleep_requests, 0);
  }

  // ---- quitting while everything is engaged ----
  set_lid(true);
  if (slots[0].state == Slot::kAbsent) start_agent(slots[0]);
  if (slots[0].state == Slot::kWaiting) work(slots[0]);
  EXPECT_TRUE(eventually([&] {
    const OrderedJson m = machine->snapshot();
    bool slowed = false;
    for (const auto& p : m["processes"]) {
      slowed = slowed || (p["pid"] == kChromePid && p["priority_class"] != 32);
    }
    return slowed && !m["power_requests"]["held"].empty();
  })) << machine->snapshot()["processes"].dump();

  EXPECT_EQ(entries_of(data / "requests"), std::vector<std::string>());
  EXPECT_EQ(entries_of(data / "replies"), std::vector<std::string>());
  const ToolRun quit = lidwarden({"quit"});
  EXPECT_EQ(quit.code, 0) << quit.err;
  EXPECT_EQ(quit.out, "Lidwarden is quitting.\n");
  const auto code = app->wait(60s);
  EXPECT_EQ(code, 0) << app->error_output();
  if (!code) app->kill();
  const std::string app_errors = app->error_output();
  app.reset();

  // ---- the laptop as it was ----
  const OrderedJson after = machine->snapshot();
  EXPECT_EQ(after["power"], before["power"]);
  EXPECT_EQ(after["power_requests"], before["power_requests"]);
  // The notifications' application id stays registered, as on Windows (docs/notifications.md);
  // every other value is as it was.
  OrderedJson registry = after["registry"];
  const std::string id_key = "Software\\Classes\\AppUserModelId\\Lidwarden.App";
  if (registry["hkcu"].contains(id_key)) {
    EXPECT_EQ(registry["hkcu"][id_key],
              (OrderedJson{{"DisplayName", {{"type", "REG_SZ"}, {"data", "Lidwarden"}}},
                           {"IconUri", {{"type", "REG_SZ"}, {"data", path_to_utf8(data / "icon.png")}}}}));
    registry["hkcu"].erase(id_key);
  }
  EXPECT_EQ(registry, before["registry"]);
  EXPECT_EQ(after["wake_timer"], before["wake_timer"]);
  // The watchdog task is the one thing the app installs for good, at its first start.
  ASSERT_TRUE(tasks_after_first_minute["tasks"].is_object());
  EXPECT_EQ(after["scheduled_tasks"], tasks_after_first_minute);
  EXPECT_EQ(tasks_after_first_minute["tasks"].size(), 1u);
  EXPECT_EQ(tasks_after_first_minute["tasks"]["Lidwarden Watchdog"]["arguments"], "watchdog");
  for (const auto& p : after["processes"]) {
    SCOPED_TRACE(p.dump());
    EXPECT_EQ(p["priority_class"], 32);
    EXPECT_EQ(p["power_throttling"], nullptr);
    EXPECT_EQ(p["suspend_count"], 0);
  }

  // ---- the data folder ----
  EXPECT_EQ(temporary_files(data), std::vector<std::string>());
  EXPECT_EQ(entries_of(data / "requests"), std::vector<std::string>());
  EXPECT_EQ(entries_of(data / "replies"), std::vector<std::string>());
  // Both go once the power settings are back.
  EXPECT_FALSE(fs::exists(data / "hold"));
  EXPECT_FALSE(fs::exists(data / "restore.json"));
  const auto runtime = parse_json_sorted(read_file(data / "runtime.json").value_or(""));
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->value("holds", Json()), Json::array());
  // config.json as the terminals' last change left it, everything else as at the start.
  Json expected = *config_at_start;
  ASSERT_TRUE(clients[0].quiet_minutes);
  expected["quietMinutes"] = *clients[0].quiet_minutes;
  EXPECT_EQ(parse_json_sorted(read_file(data / "config.json").value_or("")), expected);
  std::cout << "[ soak ] data folder after quitting:";
  for (const auto& name : entries_of(data)) std::cout << " " << name;
  std::cout << "\n[ soak ] agent-events:";
  for (const auto& name : entries_of(data / "agent-events")) std::cout << " " << name;
  std::cout << "\n";
  if (!app_errors.empty()) std::cout << "[ soak ] the app's standard error:\n" << app_errors;
}

}  // namespace
}  // namespace lw
