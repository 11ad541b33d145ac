#include "procs/agent_events.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "common/json_file.h"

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

std::optional<HookState> state_from_word(const std::string& word) {
  if (word == "idle") return HookState::kIdle;
  if (word == "working") return HookState::kWorking;
  if (word == "waiting") return HookState::kWaiting;
  if (word == "finished") return HookState::kFinished;
  return std::nullopt;
}

int priority(HookState state) {
  switch (state) {
    case HookState::kWorking: return 3;
    case HookState::kWaiting: return 2;
    case HookState::kFinished: return 1;
    case HookState::kIdle: return 0;
  }
  return 0;
}

// Whole counts only: a negative or fractional number is not a pid or a time.
std::optional<std::uint64_t> whole_number(const OrderedJson& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

// An optional member: absent and null both mean not given; false means the wrong type.
template <typename T, typename Read>
bool read_optional(const OrderedJson& object, std::string_view key, std::optional<T>& out, Read read) {
  const OrderedJson* member = get_member(object, key);
  if (member == nullptr || member->is_null()) return true;
  out = read(*member);
  return out.has_value();
}

// The part after the last dot is exactly "json" and that dot does not start the name: the
// library's extension() already leaves a leading dot out. Compared in the native
// characters, so a name that does not fit the narrow code page cannot throw.
bool has_extension_json(const std::filesystem::path& path) {
  using Char = std::filesystem::path::value_type;
  static constexpr Char kJson[] = {'.', 'j', 's', 'o', 'n', 0};
  return path.filename().extension().native() == kJson;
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

std::optional<AgentEvent> parse_agent_event(std::string_view text) {
  const auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const OrderedJson& object = *parsed;
  AgentEvent event;
  const auto agent = get_string(object, "agent");
  const auto session = get_string(object, "session");
  const auto word = get_string(object, "state");
  const OrderedJson* at = get_member(object, "at");
  if (!agent || !session || !word || at == nullptr) return std::nullopt;
  const auto state = state_from_word(*word);
  const auto at_value = whole_number(*at);
  if (!state || !at_value) return std::nullopt;
  event.agent = *agent;
  event.session = *session;
  event.state = *state;
  event.at = *at_value;

  const auto read_pid = [](const OrderedJson& v) -> std::optional<std::uint32_t> {
    const auto n = whole_number(v);
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
  };
  const auto read_text = [](const OrderedJson& v) -> std::optional<std::string> {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  };
  if (!read_optional(object, "pid", event.pid, read_pid) ||
      !read_optional(object, "pidStart", event.pid_start, whole_number) ||
      !read_optional(object, "detail", event.detail, read_text)) {
    return std::nullopt;
  }
  return event;
}

std::vector<AgentEvent> read_agent_events(const std::filesystem::path& data_dir, const Snapshot& snapshot,
                                          std::uint64_t now) {
  std::vector<AgentEvent> events;
  std::error_code ec;
  std::filesystem::directory_iterator it(data_dir / kAgentEventsFolder, ec);
  const std::filesystem::directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!has_extension_json(path)) continue;
    // A folder or device named *.json is nothing a hook wrote: leave it, never delete it.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const auto text = read_file(path);
    if (!text) continue;
    std::error_code ignored;
    const auto event = parse_agent_event(*text);
    if (!event) {
      std::filesystem::remove(path, ignored);
      continue;
    }
    if (event->pid && !process_runs(snapshot, *event->pid, event->pid_start)) {
      std::filesystem::remove(path, ignored);
      continue;
    }
    const std::uint64_t age = now > event->at ? now - event->at : 0;
    if (age >= kMaxEventAge) {
      std::filesystem::remove(path, ignored);
      continue;
    }
    events.push_back(*event);
  }
  return events;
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
