#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

#include <algorithm>
#include <limits>

#include "common/app_name.h"
#include "common/text.h"

namespace lw::os {
namespace {

// A hundred fully busy processors: far beyond any laptop, small enough to stay exact.
constexpr double kMaxBusyPercent = 10000;

double busy_percent(const OrderedJson& process) {
  return std::clamp(get_number(process, "busy_percent").value_or(0.0), 0.0, kMaxBusyPercent);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::uint64_t own_session_id(const OrderedJson& doc) {
  if (const OrderedJson* session = get_member(doc, "session")) {
    if (const OrderedJson* id = get_member(*session, "id")) return number_as_u64(*id).value_or(1);
  }
  return 1;
}

bool in_own_session(const OrderedJson& process, std::uint64_t own_session) {
  const OrderedJson* session = get_member(process, "session");
  return (session ? number_as_u64(*session).value_or(0) : 0) == own_session;
}

bool runs_as_own_user(const OrderedJson& process, const OrderedJson& doc) {
  // Read in place: the snapshot asks this of every process at every tick.
  const std::string* user = get_text(process, "user");
  if (user == nullptr) return true;
  const OrderedJson* session = get_member(doc, "session");
  const std::string* own = session ? get_text(*session, "user") : nullptr;
  return *user == (own ? std::string_view(*own) : std::string_view(kSimUser));
}

// The program itself is a real process, so its own identity is the real one.
std::uint32_t SimProcesses::own_pid() { return current_process_id(); }

FileTime SimProcesses::own_start() {
  if (!own_start_) own_start_ = real_running_start(current_process_id()).value_or(0);
  return *own_start_;
}

std::optional<FileTime> SimProcesses::running_start(std::uint32_t pid) {
  ++calls_;
  if (real()) return native().running_start(pid);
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

// A busy process works on while nobody edits the file: from the first snapshot that finds
// it busy, it gains its share of a processor for every simulated millisecond that passes.
std::uint64_t SimProcesses::busy_gain(std::uint32_t pid, FileTime start, double percent, std::int64_t now_ms) {
  auto it = busy_.find(pid);
  if (it == busy_.end()) {
    if (percent <= 0) return 0;
    it = busy_.emplace(pid, Busy{start, now_ms, 0, pass_}).first;
  }
  Busy& busy = it->second;
  // The same pid on a new process starts from nothing.
  if (busy.start != start) busy = Busy{start, now_ms, 0, pass_};
  if (now_ms > busy.seen_ms) {
    // Whole nanoseconds; the cap keeps a clock moved by centuries from overflowing.
    const double gained = std::min(percent / 100.0 * static_cast<double>(now_ms - busy.seen_ms) * 1e6, 1e18);
    busy.gained_ns = saturating_add(busy.gained_ns, static_cast<std::uint64_t>(gained));
  }
  // A clock moved back restarts the count from there.
  busy.seen_ms = now_ms;
  busy.pass = pass_;
  return busy.gained_ns;
}

std::vector<ProcessInfo> SimProcesses::snapshot() {
  std::vector<ProcessInfo> out;
  snapshot_into(out);
  return out;
}

void SimProcesses::snapshot_into(std::vector<ProcessInfo>& out) {
  if (real()) return native().snapshot_into(out);
  std::size_t used = 0;
  // Read before the document: the clock takes the machine's lock itself.
  const std::int64_t now_ms = machine_.os().clock.monotonic_ms();
  machine_.read([&](const OrderedJson& doc) {
    ++pass_;
    const OrderedJson* list = get_member(doc, "processes");
    if (list == nullptr || !list->is_array()) return;
    const std::uint64_t own_session = own_session_id(doc);
    for (const auto& p : *list) {
      const OrderedJson* id = get_member(p, "pid");
      const auto pid = id ? number_as_u64(*id) : std::nullopt;
      if (!pid || *pid <= 4 || *pid > 0xFFFFFFFFu || get_bool(p, "exited").value_or(false)) continue;
      // Each entry is filled in the room the one before it in that place had.
      if (used == out.size()) out.emplace_back();
      if (used == split_lines_.size()) split_lines_.emplace_back();
      ProcessInfo& info = out[used];
      SplitLine& split = split_lines_[used];
      ++used;
      info.pid = static_cast<std::uint32_t>(*pid);
      info.parent = 0;
      if (const OrderedJson* parent = get_member(p, "parent")) {
        info.parent = static_cast<std::uint32_t>(std::min<std::uint64_t>(number_as_u64(*parent).value_or(0), 0xFFFFFFFFu));
      }
      const std::string* name = get_text(p, "name");
      lw::app_name_into(name ? std::string_view(*name) : std::string_view(), info.name);
      // Another user's program in the same desktop session ("Run as different user") is
      // not the person's, as the Windows backend reads the owner of its token.
      info.same_session = in_own_session(p, own_session) && runs_as_own_user(p, doc);
      info.start = 0;
      info.cpu_time_ns = 0;
      const std::string* path = nullptr;
      const std::string* line = nullptr;
      // A process the system will not open keeps its name and place, nothing else.
      if (!get_bool(p, "access_denied").value_or(false)) {
        if (const OrderedJson* start = get_member(p, "start")) info.start = number_as_u64(*start).value_or(0);
        if (const OrderedJson* cpu = get_member(p, "cpu_ns")) info.cpu_time_ns = number_as_u64(*cpu).value_or(0);
        info.cpu_time_ns = saturating_add(info.cpu_time_ns, busy_gain(info.pid, info.start, busy_percent(p), now_ms));
        if (info.same_session) {
          path = get_text(p, "path");
          if (lw::wants_command_line(info.name)) line = get_text(p, "command_line");
        }
      }
      if (path == nullptr) {
        info.path.reset();
      } else if (info.path) {
        info.path->assign(*path);
      } else {
        info.path.emplace(*path);
      }
      if (line == nullptr) {
        info.args.clear();
      } else {
        if (split.words.empty() || split.line != *line) {
          split.words = lw::command_line_words(*line);
          split.line.assign(*line);
        }
        info.args = split.words;
      }
    }
    // Processes that exited or left the list take their count with them.
    std::erase_if(busy_, [this](const auto& entry) { return entry.second.pass != pass_; });
  });
  out.resize(used);
}

bool SimProcesses::start_program(const std::string& program, const std::vector<std::string>& args) {
  bool started = false;
  machine_.change([&](OrderedJson& doc) {
    OrderedJson& p = doc["programs"];
    if (!p.is_object()) p = OrderedJson::object();
    if (get_bool(p, "start_fails").value_or(false)) return;
    if (!p["started"].is_array()) p["started"] = OrderedJson::array();
    p["started"].push_back({{"unix", sim_unix_ms(doc) / 1000}, {"program", program}, {"arguments", args}});
    started = true;
  });
  return started;
}

}  // namespace lw::os
