#include "hook.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "app/backend_choice.h"
#include "commands.h"
#include "common/json_file.h"
#include "common/paths.h"
#include "os/process_chain.h"
#include "os/sim/sim_machine.h"
#include "os/stdin_peek.h"
#include "requester.h"
#include "settings/config.h"
#include "settings/files.h"

namespace lw::cli {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStates[] = {"idle", "working", "waiting", "finished"};

// Claude Code pipes the tool's whole input, which for a large file write runs to
// megabytes; the session id comes first, and what lies beyond this is left unread.
constexpr std::size_t kInputLimit = 4u << 20;
constexpr std::size_t kInputPiece = 64u << 10;
// Once the agent has started writing, the rest follows at once; a writer that stalls
// longer than this is not waited for.
constexpr auto kMoreInputWait = 50ms;
// Session ids are short; a longer one is cut in the file name only.
constexpr std::size_t kNamePartLimit = 80;

// Letters, digits, "-" and "_" as they are; every other byte as %XX, so two different
// keys or sessions never share a name and nothing the system forbids in a name gets in.
std::string name_part(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= kNamePartLimit) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// What the agent piped in: read only while it is already there or on its way.
std::string piped_input() {
  std::string text;
  if (!os::stdin_ready(0ms)) return text;
  while (text.size() < kInputLimit) {
    const std::string piece = os::read_stdin_some(std::min(kInputPiece, kInputLimit - text.size()));
    if (piece.empty()) break;
    text += piece;
    // A whole document: the agent may keep its end open, so do not wait for the close.
    if (parse_json(text)) break;
    if (!os::stdin_ready(kMoreInputWait)) break;
  }
  return text;
}

std::vector<AgentDef> catalogue_for(std::string_view agent_key, const std::filesystem::path& data_dir) {
  Config config;
  // Only the person's own agents and watched apps live in the settings; the file is not
  // read for the others.
  if (agent_key.starts_with("custom:") || agent_key.starts_with("app:")) {
    if (auto text = read_file(data_dir / "config.json")) {
      if (auto read = read_config(*text)) config = std::move(*read);
    }
  }
  return agent_catalogue(config);
}

}  // namespace

bool is_hook_state(std::string_view word) {
  return std::find(std::begin(kStates), std::end(kStates), word) != std::end(kStates);
}

std::optional<AgentProcess> find_agent_process(const Snapshot& snapshot, std::uint32_t self,
                                               std::string_view agent_key, const std::vector<AgentDef>& catalogue) {
  std::unordered_map<std::uint32_t, const ProcessInfo*> by_pid;
  by_pid.reserve(snapshot.size());
  for (const auto& p : snapshot) by_pid.emplace(p.pid, &p);
  return find_agent_process(
      [&](const std::function<bool(const ProcessInfo&)>& visit) {
        auto at = by_pid.find(self);
        for (int step = 0; at != by_pid.end() && step < ProcessTree::kMaxWalk; ++step) {
          at = by_pid.find(at->second->parent);
          if (at == by_pid.end() || !visit(*at->second)) return;
        }
      },
      self, agent_key, catalogue);
}

std::optional<AgentProcess> find_agent_process(const AncestorWalk& ancestors, std::uint32_t self,
                                               std::string_view agent_key, const std::vector<AgentDef>& catalogue) {
  std::optional<AgentProcess> found;
  int steps = 0;
  ancestors([&](const ProcessInfo& p) {
    if (++steps > ProcessTree::kMaxWalk || p.pid == 0 || p.pid == 1 || p.pid == self) return false;
    // The desktop app counts as its own entry here whatever the settings say: its events
    // only matter to the app while the setting is on.
    const AgentDef* entry = agent_entry_of(p, catalogue, /*count_claude_app=*/true);
    if (entry != nullptr && entry->key == agent_key) found = AgentProcess{p.pid, p.start};
    return !found;
  });
  return found;
}

HookInput read_hook_input(std::string_view text) {
  HookInput input;
  const auto doc = parse_json(text);
  if (!doc) return input;
  input.session = get_string(*doc, "session_id");
  input.detail = get_string(*doc, "hook_event_name");
  return input;
}

std::string event_file_text(const HookEvent& event) {
  OrderedJson doc = OrderedJson::object();
  doc["agent"] = event.agent;
  doc["session"] = event.session;
  doc["state"] = event.state;
  doc["at"] = static_cast<std::uint64_t>(std::max<std::int64_t>(event.at, 0));
  doc["pid"] = event.process ? OrderedJson(event.process->pid) : OrderedJson(nullptr);
  doc["pidStart"] = event.process ? OrderedJson(event.process->start) : OrderedJson(nullptr);
  doc["detail"] = event.detail ? OrderedJson(*event.detail) : OrderedJson(nullptr);
  return to_file_text(doc);
}

std::string event_file_name(const HookEvent& event) {
  if (event.process) return fmt::format("{}-{}-{}.json", name_part(event.agent), event.process->pid, event.process->start);
  return fmt::format("{}-session-{}.json", name_part(event.agent), name_part(event.session));
}

std::optional<std::string> write_hook_event(const std::filesystem::path& data_dir, const HookEvent& event) {
  const auto folder = data_dir / kAgentEventsFolder;
  std::error_code ec;
  // A hook may fire before the app's first start: the data directory is made here too,
  // both for the person alone.
  (void)os::make_private_dir(data_dir);
  if (auto error = os::make_private_dir(folder)) return fmt::format("can't make {}: {}", path_to_utf8(folder), *error);
  const auto target = folder / path_from_utf8(event_file_name(event));
  // The temporary name does not end in ".json", so the app never reads half an event. No
  // flush to disk: an event is stale within minutes, and the agent waits for the hook.
  const auto temp = temp_path_for(target, os::current_process_id());
  auto error = os::write_file(temp, event_file_text(event), /*flush=*/false);
  if (!error) error = os::replace_file(temp, target);
  if (!error) return std::nullopt;
  std::filesystem::remove(temp, ec);
  return fmt::format("can't write {}: {}", path_to_utf8(target), *error);
}

int run_hook(const std::string& agent_key, const std::string& state, std::int64_t now, Console& console) {
  try {
    HookEvent event{agent_key, kUnknownSession, state, now, std::nullopt, std::nullopt};
    const HookInput input = read_hook_input(piped_input());
    if (input.session) event.session = *input.session;
    event.detail = input.detail;
    const auto data_dir = app_data_dir();
    const auto catalogue = catalogue_for(agent_key, data_dir);
    // The machine the app watches: on a simulated laptop its process list, where this
    // program itself is not listed, so no agent process is found there. On the real one
    // only the processes above this one are read; the hook runs at every step the agent
    // takes, and a whole process list costs many times more.
    if (auto file = simulated_machine_file()) {
      auto machine = os::make_sim_backend(*file);
      os::Processes& processes = machine->os().processes;
      event.process = find_agent_process(processes.snapshot(), processes.own_pid(), agent_key, catalogue);
    } else {
      event.process =
          find_agent_process(os::visit_own_ancestors, os::current_process_id(), agent_key, catalogue);
    }
    if (auto error = write_hook_event(data_dir, event)) console.err(fmt::format("lidwarden hook: {}\n", *error));
  } catch (const std::exception& e) {
    console.err(fmt::format("lidwarden hook: {}\n", e.what()));
  } catch (...) {
    console.err("lidwarden hook: failed\n");
  }
  return kExitOk;
}

}  // namespace lw::cli
