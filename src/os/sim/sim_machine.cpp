#include "os/sim/sim_machine.h"

#include <system_error>

#include "os/file_writes.h"
#include "os/sim/machine_file.h"
#include "os/sim/sim_parts.h"

namespace lw::os {

SimMachine::SimMachine(OrderedJson state)
    : state_(state.is_object() ? std::move(state) : default_machine()),
      clock_(std::make_unique<SimClock>(*this)),
      env_(std::make_unique<SimEnvironment>(*this)),
      processes_(std::make_unique<SimProcesses>(*this)),
      instance_(std::make_unique<SimInstance>(*this)),
      power_(make_sim_power(*this)),
      registry_(make_sim_registry(*this)),
      notifier_(make_sim_notifier(*this)),
      scheduler_(make_sim_scheduler(*this)),
      os_{*clock_, *env_, *processes_, *instance_, ui_, *power_, *registry_, *notifier_, *scheduler_} {}

SimMachine::SimMachine(std::filesystem::path file) : SimMachine(OrderedJson(nullptr)) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(file, ec);
  file_path_ = ec ? file : absolute;
  file_ = std::make_unique<MachineFile>(*file_path_);
  std::lock_guard lock(mutex_);
  refresh_locked();
}

SimMachine::~SimMachine() {
  if (disk_check_installed_) set_disk_check(nullptr);
}

namespace {

// Whether `path` names `folder` or something inside it, compared by name: the file to be
// written need not exist yet.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::error_code ec;
  const auto whole = std::filesystem::absolute(path, ec).lexically_normal();
  const auto base = std::filesystem::absolute(folder, ec).lexically_normal();
  auto b = base.begin();
  auto w = whole.begin();
  for (; b != base.end(); ++b, ++w) {
    if (b->empty()) continue;  // the trailing separator of "dir/"
    if (w == whole.end() || *w != *b) return false;
  }
  return true;
}

}  // namespace

bool SimMachine::disk_full() {
  bool full = false;
  read([&](const OrderedJson& doc) {
    const OrderedJson* disk = get_member(doc, "disk");
    full = disk != nullptr && get_bool(*disk, "full").value_or(false);
  });
  return full;
}

void SimMachine::fail_writes_when_full(std::filesystem::path folder) {
  disk_check_installed_ = true;
  set_disk_check([this, folder = std::move(folder)](const std::filesystem::path& path) -> std::optional<std::string> {
    // Decided before the document is looked at: the machine file is written under the
    // machine's own lock, and it must stay writable so a test can empty the disk again.
    if (!inside(path, folder)) return std::nullopt;
    std::error_code ec;
    if (file_path_ && std::filesystem::absolute(path, ec).lexically_normal() == file_path_->lexically_normal()) {
      return std::nullopt;
    }
    if (!disk_full()) return std::nullopt;
    return std::string("There is not enough space on the disk.");
  });
}

void SimMachine::refresh_locked() {
  if (file_) file_->refresh(state_);
  if (observer_) observer_(state_);
}

void SimMachine::set_observer(std::function<void(const OrderedJson&)> observe) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observe);
  if (observer_) observer_(state_);
}

std::string SimMachine::problem() {
  std::lock_guard lock(mutex_);
  refresh_locked();
  return file_ ? file_->problem() : std::string();
}

OrderedJson SimMachine::snapshot() {
  std::lock_guard lock(mutex_);
  refresh_locked();
  return state_;
}

void SimMachine::read(FunctionRef<void(const OrderedJson&)> look) {
  std::lock_guard lock(mutex_);
  refresh_locked();
  look(state_);
}

void SimMachine::change(const std::function<void(OrderedJson&)>& change) {
  std::lock_guard lock(mutex_);
  // Another SimMachine on the same file (a test's, or the app's) must not slip its write
  // between our read and our write.
  const auto update_lock = file_ ? file_->lock_for_update() : nullptr;
  refresh_locked();
  OrderedJson next = state_;
  change(next);
  // The file must stay a JSON object, or the next read would take it for a broken edit.
  if (next.is_object()) state_ = std::move(next);
  if (file_) file_->write(state_);
  if (observer_) observer_(state_);
}

std::unique_ptr<Backend> make_sim_backend(const std::filesystem::path& file) {
  return std::make_unique<SimMachine>(file);
}

// ---- the parts that are too small for a file of their own ----

std::optional<std::string> SimEnvironment::get(const std::string& name) {
  bool listed = false;
  std::optional<std::string> value;
  machine_.read([&](const OrderedJson& doc) {
    const OrderedJson* env = get_member(doc, "environment");
    const OrderedJson* entry = env ? get_member(*env, name) : nullptr;
    if (entry == nullptr) return;
    if (entry->is_string()) {
      listed = true;
      value = entry->get<std::string>();
    } else if (entry->is_null()) {
      listed = true;  // unset on the simulated machine
    }
  });
  return listed ? value : real_env(name);
}

bool SimEnvironment::get_into(const std::string& name, std::string& value) {
  bool listed = false;
  bool set = false;
  machine_.read([&](const OrderedJson& doc) {
    const OrderedJson* env = get_member(doc, "environment");
    const OrderedJson* entry = env ? get_member(*env, name) : nullptr;
    if (entry == nullptr) return;
    if (entry->is_string()) {
      listed = set = true;
      value.assign(entry->get_ref<const std::string&>());
    } else if (entry->is_null()) {
      listed = true;  // unset on the simulated machine
    }
  });
  return listed ? set : real_env_into(name, value);
}

bool SimInstance::acquire(const std::filesystem::path& data_dir) {
  (void)data_dir;
  if (taken_) return false;
  if (const auto& file = machine_.file()) {
    std::filesystem::path lock_path = *file;
    lock_path += ".lock";
    lock_ = try_lock_file(lock_path);
    taken_ = lock_ != nullptr;
    return taken_;
  }
  taken_ = true;
  return true;
}

}  // namespace lw::os
