// Slowing and pausing on the simulated laptop: the listed processes' `priority_class`,
// `power_throttling` and `suspend_count` change as Windows would change them.
#include <functional>

#include "os/process_control.h"
#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

namespace lw::os {

class SimProcessControl : public ProcessControl {
 public:
  explicit SimProcessControl(SimProcesses& owner) : owner_(owner) {}

  bool pause(std::uint32_t pid, FileTime start) override {
    if (owner_.real()) return native().pause(pid, start);
    return change(pid, start, [](OrderedJson& p) {
      p["suspend_count"] = suspend_count(p) + 1;
      return true;
    });
  }
  bool resume(std::uint32_t pid, FileTime start) override {
    if (owner_.real()) return native().resume(pid, start);
    return change(pid, start, [](OrderedJson& p) {
      const std::uint64_t count = suspend_count(p);
      p["suspend_count"] = count > 0 ? count - 1 : 0;
      return true;
    });
  }
  std::optional<std::int64_t> slow(std::uint32_t pid, FileTime start) override {
    if (owner_.real()) return native().slow(pid, start);
    std::optional<std::int64_t> previous;
    change(pid, start, [&](OrderedJson& p) {
      const OrderedJson* current = get_member(p, "priority_class");
      previous = current ? number_as_i64(*current).value_or(0) : 32;
      if (*previous == 0) return false;  // an unreadable class is a failure
      p["priority_class"] = 64;
      p["power_throttling"] = true;
      return true;
    });
    if (previous == 0) return std::nullopt;
    return previous;
  }
  bool unslow(std::uint32_t pid, FileTime start, std::int64_t previous) override {
    if (owner_.real()) return native().unslow(pid, start, previous);
    return change(pid, start, [&](OrderedJson& p) {
      // A class the person picked since is theirs to keep.
      const OrderedJson* current = get_member(p, "priority_class");
      if (current == nullptr || number_as_i64(*current).value_or(0) == 64) {
        p["priority_class"] = previous >= 1 && previous <= 4294967295LL ? previous : 32;
      }
      p["power_throttling"] = nullptr;
      return true;
    });
  }
  std::optional<std::string> image_path(std::uint32_t pid) override {
    if (owner_.real()) return native().image_path(pid);
    ++owner_.calls_;
    std::optional<std::string> path;
    owner_.machine_.read([&](const OrderedJson& doc) {
      if (const OrderedJson* p = find(doc, pid)) {
        if (!get_bool(*p, "access_denied").value_or(false) && runs_as_own_user(*p, doc)) path = get_string(*p, "path");
      }
    });
    return path;
  }

 private:
  ProcessControl& native() {
    ++owner_.calls_;
    return owner_.native().control();
  }

  static std::uint64_t suspend_count(const OrderedJson& p) {
    const OrderedJson* count = get_member(p, "suspend_count");
    return count ? number_as_u64(*count).value_or(0) : 0;
  }

  // The first listed entry for the pid that has not exited.
  static const OrderedJson* find(const OrderedJson& doc, std::uint32_t pid) {
    const OrderedJson* list = get_member(doc, "processes");
    if (list == nullptr || !list->is_array()) return nullptr;
    for (const auto& p : *list) {
      const OrderedJson* id = get_member(p, "pid");
      if (id == nullptr || number_as_u64(*id) != pid || get_bool(p, "exited").value_or(false)) continue;
      return &p;
    }
    return nullptr;
  }

  // Runs `apply` on the process when the pid names it (same start, the user's session and
  // the user's own, opened without trouble); this process and the system's pids are
  // refused, as the Windows backend refuses them.
  bool change(std::uint32_t pid, FileTime start, const std::function<bool(OrderedJson&)>& apply) {
    ++owner_.calls_;
    if (pid <= 4 || pid == owner_.own_pid()) return false;
    bool done = false;
    owner_.machine_.change([&](OrderedJson& doc) {
      auto* p = const_cast<OrderedJson*>(find(doc, pid));
      // An elevated program of the person's: read, but not changed by one that is not.
      if (p == nullptr || get_bool(*p, "access_denied").value_or(false) || get_bool(*p, "change_denied").value_or(false)) {
        return;
      }
      const OrderedJson* s = get_member(*p, "start");
      if (s == nullptr || number_as_u64(*s) != start || start == 0) return;
      if (!in_own_session(*p, own_session_id(doc)) || !runs_as_own_user(*p, doc)) return;
      done = apply(*p);
    });
    return done;
  }

  SimProcesses& owner_;
};

ProcessControl& SimProcesses::control() {
  std::call_once(control_made_, [this] { control_ = std::make_unique<SimProcessControl>(*this); });
  return *control_;
}

bool SimProcesses::real() {
  bool real = false;
  machine_.read([&](const OrderedJson& doc) { real = get_bool(doc, "real_processes").value_or(false); });
  return real;
}

Processes& SimProcesses::native() {
  if (!native_) native_ = make_native_processes();
  return *native_;
}

std::uint64_t SimMachine::process_calls() const {
  return static_cast<const SimProcesses&>(*processes_).process_calls();
}

}  // namespace lw::os
