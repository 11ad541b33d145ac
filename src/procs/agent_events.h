// What agents' hooks tell us directly: waiting for approval, finished, working, idle.
// Each hook leaves one small JSON file in the agent-events folder; the engine reads them
// every tick and folds the newest meaningful one into each detected agent's status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/toast.h"
#include "procs/agents.h"
#include "procs/process_tree.h"

namespace lw {

// Inside the data directory. Hooks create it; the app only reads and deletes in it.
inline constexpr std::string_view kAgentEventsFolder = "agent-events";
// Announced approval requests are remembered until there are more than this many.
inline constexpr std::size_t kNotifyOnceLimit = 50;

struct AgentEvent {
  std::string agent;
  std::string session;
  HookState state = HookState::kIdle;
  std::uint64_t at = 0;
  std::optional<std::uint32_t> pid;
  std::optional<os::FileTime> pid_start;
  std::optional<std::string> detail;
  bool operator==(const AgentEvent&) const = default;
};

// One event file's text, read strictly: nothing when a required member is missing, a
// member is given twice, a member has the wrong type or the state word is unknown.
std::optional<AgentEvent> parse_agent_event(std::string_view text);

// Hooks write a few hundred bytes; a file larger than this is no event and is deleted
// unread, as a request of more than 64 KiB is.
inline constexpr std::size_t kMaxEventBytes = 65536;

// Reads the agent-events folder at every tick. A file is read and parsed again only once
// its time or size changed; the events of files gone from the folder are forgotten.
class AgentEventReader {
 public:
  // The valid, live events of the agent-events folder (data_dir / kAgentEventsFolder,
  // made once by the caller), in directory order. Broken or
  // oversized files, files of processes no longer in `snapshot` and files older than 48
  // hours are deleted; files that are not "*.json", are no plain file of this user's or
  // cannot be read are left alone.
  std::vector<AgentEvent> read(const std::filesystem::path& folder, const Snapshot& snapshot, std::uint64_t now);

  // The wall clock was set by `seconds` (negative: back). Events read before keep their
  // place in time: their `at` moves with it, while events written after the change carry
  // the new clock's time already.
  void clock_moved(std::int64_t seconds) { moved_ += seconds; }

 private:
  struct Known {
    os::FileStamp stamp;
    AgentEvent event;
    std::int64_t moved_when_read = 0;
    std::uint64_t seen = 0;
  };
  std::map<std::filesystem::path::string_type, Known> known_;
  std::int64_t moved_ = 0;
  std::uint64_t pass_ = 0;
};

// One look at the folder without memory of earlier ones (tests, tools).
std::vector<AgentEvent> read_agent_events(const std::filesystem::path& data_dir, const Snapshot& snapshot,
                                          std::uint64_t now);

// Sets each detected agent's hook state, event time and last activity from its events.
// Returns the display names of agents whose approval request was not announced before;
// `notified` remembers the announced ones.
std::vector<std::string> apply_agent_events(std::vector<AgentStatus>& agents, const std::vector<AgentEvent>& events,
                                            std::set<std::string>& notified, std::uint64_t now);

// The desktop notification announcing an approval request.
Toast approval_request_toast(const std::string& agent_name);

}  // namespace lw
