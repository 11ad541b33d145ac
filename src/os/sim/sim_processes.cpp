#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

namespace lw::os {

// The program itself is a real process, so its own identity is the real one.
std::uint32_t SimProcesses::own_pid() { return current_process_id(); }

FileTime SimProcesses::own_start() { return real_running_start(current_process_id()).value_or(0); }

std::optional<FileTime> SimProcesses::running_start(std::uint32_t pid) {
  bool listed = false;
  std::optional<FileTime> start;
  machine_.read([&](const OrderedJson& doc) {
    const OrderedJson* list = get_member(doc, "processes");
    if (list == nullptr || !list->is_array()) return;
    for (const auto& p : *list) {
      const OrderedJson* id = get_member(p, "pid");
      if (id == nullptr || number_as_u64(*id) != pid) continue;
      listed = true;
      // An exited entry may sit before the process that reused its pid.
      if (get_bool(p, "exited").value_or(false)) continue;
      if (get_bool(p, "access_denied").value_or(false)) return;
      const OrderedJson* s = get_member(p, "start");
      const auto value = s ? number_as_u64(*s) : std::nullopt;
      if (value && *value != 0) start = value;
      return;
    }
  });
  // Pids the file does not list are real processes (the program's own instances among
  // them), so the heartbeat of a running app checks out.
  return listed ? start : real_running_start(pid);
}

}  // namespace lw::os
