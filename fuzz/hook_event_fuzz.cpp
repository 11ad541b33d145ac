// Hook event files: what agents' hooks leave in the data directory's agent-events folder,
// read by the engine at every tick.
#include <set>
#include <system_error>

#include "fuzz_support.h"
#include "procs/agent_events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lw;
  const std::string_view text = fuzz::text_of(data, size);
  const std::optional<AgentEvent> event = parse_agent_event(text);

  // The folder reader over the same bytes: a good event of a live process at its own
  // time comes back as parsed; a broken file is deleted.
  const std::filesystem::path& dir = fuzz::scratch_dir();
  const std::filesystem::path file = dir / kAgentEventsFolder / "fuzz.json";
  fuzz::put_file(file, text);
  Snapshot snapshot;
  if (event && event->pid) {
    ProcessInfo process;
    process.pid = *event->pid;
    process.start = event->pid_start.value_or(0);
    snapshot.push_back(process);
  }
  const std::uint64_t now = event ? event->at : 0;
  const std::vector<AgentEvent> events = read_agent_events(dir, snapshot, now);
  std::error_code ec;
  if (event) {
    LW_FUZZ_CHECK(events.size() == 1 && events.front() == *event);
  } else {
    LW_FUZZ_CHECK(events.empty());
    LW_FUZZ_CHECK(!std::filesystem::exists(file, ec));
  }
  std::filesystem::remove(file, ec);

  // Folded into an agent's status, at the event's time and well after it.
  if (event) {
    for (const std::uint64_t at : {event->at, event->at + 3600, std::uint64_t{0}}) {
      std::vector<AgentStatus> agents(1);
      agents.front().key = event->agent;
      agents.front().name = "Agent";
      std::set<std::string> notified;
      (void)apply_agent_events(agents, events, notified, at);
    }
  }
  return 0;
}
