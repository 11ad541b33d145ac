#include "agent_edits.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "procs/agents.h"

namespace lw::simtool {
namespace {

constexpr std::uint32_t kFirstAgentPid = 7000;
// Explorer on the default laptop: agents start from a terminal the person opened.
constexpr std::uint32_t kTerminalPid = 4012;

// How an agent shows up in the process list: its own executable where it has one, else
// Node running its npm package, which the app finds by the package name.
struct Look {
  std::string image;
  std::string path;
  std::optional<std::string> command_line;
};

Look look_of(const AgentDef& agent) {
  if (!agent.executables.empty()) {
    const std::string image = agent.executables.front() + ".exe";
    return {image, "C:\\Users\\dev\\.local\\bin\\" + image, std::nullopt};
  }
  const std::string node = "C:\\Program Files\\nodejs\\node.exe";
  const std::string marker = agent.markers.empty() ? agent.key : agent.markers.front();
  return {"node.exe", node, "node C:/Users/dev/AppData/Roaming/npm/node_modules/" + marker + "/index.js"};
}

const AgentDef* agent_by_id(std::string_view id) {
  for (const AgentDef& agent : builtin_agents()) {
    if (agent.key == id) return &agent;
  }
  return nullptr;
}

// The agent a process entry was started as, judged by the look the tool gives each one.
const AgentDef* agent_of(const OrderedJson& entry) {
  const std::string name = to_lower(get_string(entry, "name").value_or(""));
  const auto line = get_string(entry, "command_line");
  for (const AgentDef& agent : builtin_agents()) {
    const Look look = look_of(agent);
    if (name != to_lower(look.image)) continue;
    if (!look.command_line || line == look.command_line) return &agent;
  }
  return nullptr;
}

// The entry process_entry() makes, with "busy_percent" in its place after "cpu_ns".
OrderedJson with_busy(const OrderedJson& entry, int percent) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, value] : entry.items()) {
    out[key] = value;
    if (key == "cpu_ns") out["busy_percent"] = percent;
  }
  return out;
}

std::uint32_t free_pid(const OrderedJson& processes) {
  std::set<std::uint64_t> used;
  for (const auto& p : processes) {
    if (const OrderedJson* pid = get_member(p, "pid")) used.insert(number_as_u64(*pid).value_or(0));
  }
  std::uint32_t pid = kFirstAgentPid;
  while (used.count(pid) != 0) ++pid;
  return pid;
}

std::uint64_t own_session(const OrderedJson& doc) {
  const OrderedJson* session = get_member(doc, "session");
  const OrderedJson* id = session != nullptr ? get_member(*session, "id") : nullptr;
  return id != nullptr ? number_as_u64(*id).value_or(1) : 1;
}

std::string cpu_text(int percent) { return std::to_string(percent) + "% of one processor"; }

bool started_here(const OrderedJson& p) {
  return p.is_object() && p.contains("busy_percent") && !get_bool(p, "exited").value_or(false);
}

std::uint64_t pid_of(const OrderedJson& p) {
  const OrderedJson* pid = get_member(p, "pid");
  return pid != nullptr ? number_as_u64(*pid).value_or(0) : 0;
}

std::string who(const OrderedJson& p) {
  const AgentDef* agent = agent_of(p);
  return (agent != nullptr ? agent->name : get_string(p, "name").value_or("process")) + " (pid " +
         std::to_string(pid_of(p)) + ")";
}

}  // namespace

std::vector<std::string> agent_ids() {
  std::vector<std::string> ids;
  for (const AgentDef& agent : builtin_agents()) ids.push_back(agent.key);
  return ids;
}

bool is_agent_id(std::string_view id) { return agent_by_id(id) != nullptr; }

Outcome start_agent(os::SimMachine& machine, const std::string& id, int cpu_percent) {
  const AgentDef* agent = agent_by_id(id);
  if (agent == nullptr) return failed("No agent " + id + ".\n");
  const Look look = look_of(*agent);
  // Started now on the simulated clock, which is read before the machine's lock is taken.
  const auto now = machine.os().clock.unix_seconds();
  os::SimProcess process;
  process.parent = kTerminalPid;
  process.name = look.image;
  process.path = look.path;
  process.command_line = look.command_line;
  process.start = os::kUnixEpochAsFileTime + static_cast<os::FileTime>(std::max<std::int64_t>(now, 0)) * 10'000'000;
  machine.change([&](OrderedJson& doc) {
    OrderedJson& processes = doc["processes"];
    if (!processes.is_array()) processes = OrderedJson::array();
    process.pid = free_pid(processes);
    process.session = static_cast<std::uint32_t>(std::min<std::uint64_t>(own_session(doc), 0xFFFFFFFFu));
    processes.push_back(with_busy(os::process_entry(process), cpu_percent));
  });
  return done("Started " + agent->name + " (" + look.image + ", pid " + std::to_string(process.pid) +
              "), working at " + cpu_text(cpu_percent) + ".\n");
}

Outcome change_agents(os::SimMachine& machine, const AgentChoice& choice, AgentChange change, int cpu_percent) {
  std::string report;
  machine.change([&](OrderedJson& doc) {
    OrderedJson* processes = doc.contains("processes") ? &doc["processes"] : nullptr;
    if (processes == nullptr || !processes->is_array()) return;
    for (auto& p : *processes) {
      // Only the agents the tool started: they carry "busy_percent".
      if (!started_here(p)) continue;
      if (choice.pid && pid_of(p) != *choice.pid) continue;
      const AgentDef* agent = agent_of(p);
      if (choice.id && (agent == nullptr || agent->key != *choice.id)) continue;
      switch (change) {
        case AgentChange::kIdle:
          p["busy_percent"] = 0;
          report += who(p) + " is idle now.\n";
          break;
        case AgentChange::kWork:
          p["busy_percent"] = cpu_percent;
          report += who(p) + " is working at " + cpu_text(cpu_percent) + ".\n";
          break;
        case AgentChange::kStop:
          p["exited"] = true;
          report += who(p) + " has exited.\n";
          break;
      }
    }
  });
  if (!report.empty()) return done(report);
  if (choice.pid) return failed("No running agent started by lidwarden-sim has pid " + std::to_string(*choice.pid) + ".\n");
  if (choice.id) return failed("No " + *choice.id + " started by lidwarden-sim is running.\n");
  return failed("No agent started by lidwarden-sim is running; start one with: lidwarden-sim agent start\n");
}

std::vector<std::string> agent_lines(const OrderedJson& doc) {
  std::vector<std::string> lines;
  const OrderedJson* processes = get_member(doc, "processes");
  if (processes == nullptr || !processes->is_array()) return lines;
  for (const auto& p : *processes) {
    if (!started_here(p)) continue;
    const double busy = get_number(p, "busy_percent").value_or(0);
    lines.push_back(who(p) + (busy > 0 ? ": working at " + cpu_text(static_cast<int>(std::min<double>(busy, kMaxAgentCpu))) : ": idle"));
  }
  return lines;
}

}  // namespace lw::simtool
