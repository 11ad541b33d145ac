#include "procs/agent_events.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "os/folder_files.h"

namespace lw {
namespace {

// Older than 48 hours: the hook's agent is long gone or stuck, either way the event says
// nothing about now.
constexpr std::uint64_t kMaxEventAge = 172801;
// A working or waiting event counts for half an hour, no longer.
constexpr std::uint64_t kEventLife = 1800;
// Work this much later than the approval request means the user answered it.
constexpr std::uint64_t kAnsweredAfter = 5;
constexpr int kAwakeMinutesWhileWaiting = 30;

int priority(HookState state) {
  switch (state) {
    case HookState::kWorking: return 3;
    case HookState::kWaiting: return 2;
    case HookState::kFinished: return 1;
    case HookState::kIdle: return 0;
  }
  return 0;
}

// The part after the last dot is exactly "json" and that dot does not start the name.
// Compared in the native characters, so a name that does not fit the narrow code page
// cannot throw.
bool has_extension_json(const std::filesystem::path::string_type& name) {
  using Char = std::filesystem::path::value_type;
  static constexpr Char kJson[] = {'.', 'j', 's', 'o', 'n'};
  constexpr std::size_t n = std::size(kJson);
  return name.size() > n && std::equal(std::begin(kJson), std::end(kJson), name.end() - n) &&
         name.find_last_of(Char('.')) == name.size() - n;
}

bool process_runs(const Snapshot& snapshot, std::uint32_t pid, const std::optional<os::FileTime>& start) {
  return std::any_of(snapshot.begin(), snapshot.end(), [&](const ProcessInfo& p) {
    return p.pid == pid && (!start || p.start == *start);
  });
}

// The state an event stands for once the agent's measured activity is taken into account;
// nothing when it no longer counts.
std::optional<HookState> effective_state(const AgentEvent& event, const AgentStatus& status, std::uint64_t now) {
  switch (event.state) {
    case HookState::kWorking: {
      const std::uint64_t latest = std::max(event.at, status.last_active);
      if (now > latest && now - latest > kEventLife) return std::nullopt;
      return HookState::kWorking;
    }
    case HookState::kWaiting:
      if (status.last_active > event.at && status.last_active - event.at > kAnsweredAfter) return HookState::kWorking;
      return HookState::kWaiting;
    case HookState::kFinished:
    case HookState::kIdle: return event.state;
  }
  return std::nullopt;
}

}  // namespace

std::vector<AgentEvent> AgentEventReader::read(const std::filesystem::path& folder_path, const Snapshot& snapshot,
                                                std::uint64_t now) {
  std::vector<AgentEvent> events;
  ++pass_;
  os::FolderFiles folder(folder_path);
  os::FolderFiles::Entry entry;
  while (folder.next(entry)) {
    // A folder, link or device named *.json is nothing a hook wrote, and another user's
    // file says nothing about this user's agents: leave them, never delete them.
    if (!has_extension_json(entry.name) || !entry.regular_file || !entry.owned) continue;
    auto known = known_.find(entry.name);
    if (known == known_.end() || known->second.stamp != entry.stamp) {
      if (known != known_.end()) known_.erase(known);
      known = known_.end();
      std::optional<AgentEvent> event;
      if (entry.stamp.size <= kMaxEventBytes) {
        const auto text = folder.read(entry, kMaxEventBytes);
        if (!text) continue;
        event = parse_agent_event(*text);
      }
      if (!event) {
        folder.remove(entry);
        continue;
      }
      known = known_.emplace(entry.name, Known{entry.stamp, std::move(*event), moved_, 0}).first;
    }
    Known& found = known->second;
    found.seen = pass_;
    AgentEvent event = found.event;
    // Written before the clock was set: the same moment on the clock as it is now.
    const std::int64_t moved = moved_ - found.moved_when_read;
    if (moved != 0) {
      const auto at = static_cast<std::int64_t>(std::min<std::uint64_t>(event.at, INT64_MAX));
      event.at = static_cast<std::uint64_t>(std::max<std::int64_t>(at + moved, 0));
    }
    const std::uint64_t age = now > event.at ? now - event.at : 0;
    if ((event.pid && !process_runs(snapshot, *event.pid, event.pid_start)) || age >= kMaxEventAge) {
      folder.remove(entry);
      known_.erase(known);
      continue;
    }
    events.push_back(std::move(event));
  }
  // Files gone from the folder are forgotten.
  std::erase_if(known_, [&](const auto& item) { return item.second.seen != pass_; });
  return events;
}

std::vector<AgentEvent> read_agent_events(const std::filesystem::path& data_dir, const Snapshot& snapshot,
                                          std::uint64_t now) {
  return AgentEventReader().read(data_dir / kAgentEventsFolder, snapshot, now);
}

std::vector<std::string> apply_agent_events(std::vector<AgentStatus>& agents, const std::vector<AgentEvent>& events,
                                            std::set<std::string>& notified, std::uint64_t now) {
  std::vector<std::string> requests;
  for (AgentStatus& status : agents) {
    const AgentEvent* chosen = nullptr;
    HookState chosen_state = HookState::kIdle;
    for (const AgentEvent& event : events) {
      if (event.agent != status.key) continue;
      const auto state = effective_state(event, status, now);
      if (!state) continue;
      // Ties go to the newer event; a complete tie keeps the first one read.
      if (chosen == nullptr || priority(*state) > priority(chosen_state) ||
          (priority(*state) == priority(chosen_state) && event.at > chosen->at)) {
        chosen = &event;
        chosen_state = *state;
      }
    }
    if (chosen == nullptr) continue;
    status.state = chosen_state;
    status.event_at = chosen->at;
    switch (chosen_state) {
      case HookState::kWorking: status.last_active = now; break;
      case HookState::kWaiting: {
        // Waiting for the user is work not done yet: stay awake for it, but not for ever.
        if (now < chosen->at || now - chosen->at < kEventLife) status.last_active = now;
        if (notified.insert(fmt::format("{}@{}", status.key, chosen->at)).second) requests.push_back(status.name);
        break;
      }
      case HookState::kFinished:
      case HookState::kIdle:
        // The quiet period counts from the moment the agent said it stopped, unless a child
        // process is still working for it.
        if (!status.child_busy) status.last_active = chosen->at;
        break;
    }
  }
  if (notified.size() > kNotifyOnceLimit) notified.clear();
  return requests;
}

Toast approval_request_toast(const std::string& agent_name) {
  return Toast{fmt::format("{} is waiting for you", agent_name),
               fmt::format("It asked for your approval. It stays awake for up to {} min.", kAwakeMinutesWhileWaiting)};
}

}  // namespace lw
