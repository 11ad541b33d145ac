#include "os/sim/sim_machine.h"

#include <chrono>
#include <system_error>

#include "settings/files.h"

namespace lw::os {
namespace {

std::int64_t real_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t real_steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double number_or(const OrderedJson& object, std::string_view key, double fallback) {
  return get_number(object, key).value_or(fallback);
}

}  // namespace

// ---- the machine's parts ----

class SimMachine::SimClock : public Clock {
 public:
  explicit SimClock(SimMachine& machine) : machine_(machine) {}
  std::int64_t unix_seconds() override {
    auto [fixed, offset] = read();
    const std::int64_t base_ms = fixed ? static_cast<std::int64_t>(*fixed * 1000) : real_unix_ms();
    return floor_div(base_ms + static_cast<std::int64_t>(offset * 1000), 1000);
  }
  std::int64_t monotonic_ms() override {
    auto [fixed, offset] = read();
    const std::int64_t base_ms = fixed ? static_cast<std::int64_t>(*fixed * 1000) : real_steady_ms();
    return base_ms + static_cast<std::int64_t>(offset * 1000);
  }

 private:
  static std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
  }
  std::pair<std::optional<double>, double> read() {
    std::lock_guard lock(machine_.mutex_);
    machine_.refresh_locked();
    const OrderedJson* clock = get_member(machine_.state_, "clock");
    if (clock == nullptr) return {std::nullopt, 0.0};
    return {get_number(*clock, "fixed_unix"), number_or(*clock, "offset_seconds", 0.0)};
  }
  SimMachine& machine_;
};

class SimMachine::SimEnvironment : public Environment {
 public:
  explicit SimEnvironment(SimMachine& machine) : machine_(machine) {}
  std::optional<std::string> get(const std::string& name) override {
    {
      std::lock_guard lock(machine_.mutex_);
      machine_.refresh_locked();
      if (const OrderedJson* env = get_member(machine_.state_, "environment")) {
        if (const OrderedJson* value = get_member(*env, name)) {
          if (value->is_string()) return value->get<std::string>();
          return std::nullopt;  // null: unset on the simulated machine
        }
      }
    }
    return real_env(name);
  }

 private:
  SimMachine& machine_;
};

class SimMachine::SimProcesses : public Processes {
 public:
  explicit SimProcesses(SimMachine& machine) : machine_(machine) {}
  // The program itself is a real process, so its own identity is the real one.
  std::uint32_t own_pid() override { return current_process_id(); }
  FileTime own_start() override { return real_running_start(current_process_id()).value_or(0); }
  std::optional<FileTime> running_start(std::uint32_t pid) override {
    {
      std::lock_guard lock(machine_.mutex_);
      machine_.refresh_locked();
      if (const OrderedJson* list = get_member(machine_.state_, "processes"); list && list->is_array()) {
        for (const auto& p : *list) {
          const OrderedJson* id = get_member(p, "pid");
          if (id == nullptr || number_as_u64(*id) != pid) continue;
          if (get_bool(p, "exited").value_or(false)) return std::nullopt;
          const OrderedJson* start = get_member(p, "start");
          if (start == nullptr) return std::nullopt;
          return number_as_u64(*start);
        }
      }
    }
    // Pids the file does not list are real processes (the program's own instances among
    // them), so the heartbeat of a running app checks out.
    return real_running_start(pid);
  }

 private:
  SimMachine& machine_;
};

class SimMachine::SimInstance : public SingleInstance {
 public:
  explicit SimInstance(SimMachine& machine) : machine_(machine) {}
  // One instance per simulated machine: the lock sits beside its file, so tests with
  // machines of their own never meet each other's instances.
  bool acquire(const std::filesystem::path& data_dir) override {
    if (!machine_.file_) {
      if (taken_) return false;
      taken_ = true;
      return true;
    }
    (void)data_dir;
    std::filesystem::path lock_path = *machine_.file_;
    lock_path += ".lock";
    lock_ = try_lock_file(lock_path);
    return lock_ != nullptr;
  }

 private:
  SimMachine& machine_;
  bool taken_ = false;
  std::unique_ptr<FileLock> lock_;
};

// ---- the machine ----

SimMachine::SimMachine(OrderedJson state)
    : state_(state.is_null() ? default_machine() : std::move(state)),
      clock_(std::make_unique<SimClock>(*this)),
      env_(std::make_unique<SimEnvironment>(*this)),
      processes_(std::make_unique<SimProcesses>(*this)),
      instance_(std::make_unique<SimInstance>(*this)),
      os_{*clock_, *env_, *processes_, *instance_, ui_} {}

SimMachine::SimMachine(std::filesystem::path file) : SimMachine(OrderedJson(nullptr)) {
  std::error_code ec;
  file_ = std::filesystem::absolute(file, ec);
  if (ec) file_ = file;
  std::lock_guard lock(mutex_);
  refresh_locked();
}

SimMachine::~SimMachine() = default;

std::string SimMachine::problem() {
  std::lock_guard lock(mutex_);
  refresh_locked();
  return problem_;
}

OrderedJson SimMachine::snapshot() {
  std::lock_guard lock(mutex_);
  refresh_locked();
  return state_;
}

void SimMachine::change(const std::function<void(OrderedJson&)>& change) {
  std::lock_guard lock(mutex_);
  refresh_locked();
  change(state_);
  write_back_locked();
}

void SimMachine::advance_seconds(double seconds) {
  change([seconds](OrderedJson& state) {
    OrderedJson& clock = state["clock"];
    if (!clock.is_object()) clock = OrderedJson::object();
    const double offset = get_number(clock, "offset_seconds").value_or(0.0);
    clock["offset_seconds"] = offset + seconds;
  });
}

void SimMachine::refresh_locked() {
  if (!file_) return;
  std::error_code ec;
  const auto mtime = std::filesystem::last_write_time(*file_, ec);
  if (ec) {
    if (problem_.empty()) problem_ = "Can't read the simulated machine file " + file_->string();
    file_broken_ = true;
    return;
  }
  const auto size = std::filesystem::file_size(*file_, ec);
  if (seen_mtime_ && *seen_mtime_ == mtime && seen_size_ == size) return;
  seen_mtime_ = mtime;
  seen_size_ = size;
  const auto text = read_file(*file_);
  auto parsed = text ? parse_json(*text) : std::nullopt;
  if (!parsed || !parsed->is_object()) {
    // Keep running on the last good machine; a person fixes the file and we pick it up.
    problem_ = "The simulated machine file " + file_->string() +
               " isn't a JSON object; using the last good machine";
    file_broken_ = true;
    return;
  }
  state_ = std::move(*parsed);
  file_broken_ = false;
  problem_.clear();
}

void SimMachine::write_back_locked() {
  // A broken file is the person's half-done edit: writing over it would lose it.
  if (!file_ || file_broken_) return;
  if (write_atomic(*file_, to_file_text(state_))) return;
  std::error_code ec;
  seen_mtime_ = std::filesystem::last_write_time(*file_, ec);
  seen_size_ = std::filesystem::file_size(*file_, ec);
}

std::unique_ptr<Backend> make_sim_backend(const std::filesystem::path& file) {
  return std::make_unique<SimMachine>(file);
}

}  // namespace lw::os
