#include "procs/agents.h"

#include <algorithm>
#include <unordered_map>

#include "common/paths.h"
#include "common/text.h"
#include "procs/agent_rules.h"

namespace lw {
namespace {

struct Match {
  std::uint32_t pid;
  std::size_t entry;  // index into the catalogue; npos for the desktop app
};
constexpr std::size_t kClaudeAppEntry = static_cast<std::size_t>(-1);

bool is_claude_desktop(const std::optional<std::string>& path) {
  if (!path) return false;
  std::string p = to_lower(*path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p.find("/anthropicclaude/") != std::string::npos || p.find("/claude-desktop") != std::string::npos ||
         p.find("/claude desktop/") != std::string::npos;
}

std::optional<std::size_t> match_entry(const ProcessInfo& p, const std::vector<AgentDef>& catalogue) {
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const auto& exes = catalogue[i].executables;
    if (std::find(exes.begin(), exes.end(), p.name) != exes.end()) return i;
  }
  if (!is_script_runtime(p.name) || p.args.empty()) return std::nullopt;
  const std::string text = marker_text(p);
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    for (const auto& marker : catalogue[i].markers) {
      if (text.find(marker) != std::string::npos) return i;
    }
  }
  return std::nullopt;
}

// The catalogue index detection takes `p` for; kClaudeAppEntry for the desktop app.
std::optional<std::size_t> entry_index_of(const ProcessInfo& p, const std::vector<AgentDef>& catalogue,
                                          bool count_claude_app) {
  if (!p.same_session || is_agent_daemon(p)) return std::nullopt;
  // The desktop app ships a "claude" executable of its own: never Claude Code.
  if (is_claude_desktop(p.path)) return count_claude_app ? std::optional<std::size_t>(kClaudeAppEntry) : std::nullopt;
  return match_entry(p, catalogue);
}

// Whole seconds since `start` at `now`; nothing when the start lies in the future.
std::optional<std::uint64_t> age_seconds(os::FileTime now, os::FileTime start) {
  if (start > now) return std::nullopt;
  return (now - start) / 10'000'000ULL;
}

}  // namespace

const AgentDef* agent_entry_of(const ProcessInfo& p, const std::vector<AgentDef>& catalogue, bool count_claude_app) {
  const auto entry = entry_index_of(p, catalogue, count_claude_app);
  if (!entry) return nullptr;
  return *entry == kClaudeAppEntry ? &claude_app_agent() : &catalogue[*entry];
}

const std::vector<AgentDef>& builtin_agents() {
  static const std::vector<AgentDef> agents = {
      {"claude-code", "Claude Code", {"claude"}, {"@anthropic-ai/claude-code", "claude-code"}, {".claude/projects"}, 1.0},
      // Codex's terminal screen idles at 0.6 % of a core, with peaks to 5.5 % in its first
      // minutes (2-second samples); at work it writes its session files anyway.
      {"codex", "Codex", {"codex"}, {"@openai/codex"}, {".codex/sessions"}, 8.0},
      {"gemini", "Gemini CLI", {"gemini"}, {"@google/gemini-cli"}, {".gemini/tmp"}, 1.0},
      {"cursor-agent", "Cursor Agent", {"cursor-agent"}, {"cursor-agent"}, {}, 1.0},
      {"opencode", "OpenCode", {"opencode"}, {"opencode-ai"}, {}, 1.0},
      {"aider", "Aider", {"aider"}, {"aider-chat", "/bin/aider"}, {}, 1.0},
      {"copilot", "Copilot CLI", {}, {"@github/copilot"}, {}, 1.0},
      {"amp", "Amp", {}, {"@sourcegraph/amp"}, {}, 1.0},
      {"goose", "Goose", {"goose"}, {}, {}, 1.0},
      {"ollama", "Ollama", {"ollama", "ollama app"}, {}, {}, 8.0},
  };
  return agents;
}

const AgentDef& claude_app_agent() {
  static const AgentDef agent{"claude-app", "Claude app", {}, {}, {}, 4.0};
  return agent;
}

std::vector<AgentDef> agent_catalogue(const Config& config) {
  std::vector<AgentDef> catalogue = builtin_agents();
  for (const auto& custom : config.custom_agents) {
    catalogue.push_back({"custom:" + custom.name, custom.name, custom.executables, {}, {}, custom.idle_cpu.value_or(1.0)});
  }
  for (const auto& app : config.watched_apps) {
    catalogue.push_back({"app:" + app.id, app.name, {app.id}, {}, {}, 2.0});
  }
  return catalogue;
}

std::filesystem::path agents_home(os::Environment& env) {
  if (auto profile = env.get("USERPROFILE")) return path_from_utf8(*profile);
  if (auto home = os::platform_home(env)) return *home;
  return ".";
}

AgentWatch::AgentWatch() : session_dirs(std::make_unique<WatchedSessionDirs>()) {}

void detect_agents(AgentWatch& watch, const Snapshot& snapshot, const Config& config, const DetectContext& context) {
  // 1-3. CPU figures, tree maps, catalogue.
  const CpuFigures cpu = watch.sampler.sample(snapshot, context.monotonic_seconds);
  const ProcessTree tree(snapshot);
  const std::vector<AgentDef> catalogue = agent_catalogue(config);
  const auto def_of = [&](std::size_t entry) -> const AgentDef& {
    return entry == kClaudeAppEntry ? claude_app_agent() : catalogue[entry];
  };
  std::unordered_map<std::uint32_t, std::size_t> index_of;
  index_of.reserve(snapshot.size());
  for (std::size_t i = 0; i < snapshot.size(); ++i) index_of.emplace(snapshot[i].pid, i);
  const auto figure = [&](std::uint32_t pid) {
    auto it = cpu.find(pid);
    return it == cpu.end() ? 0.0 : it->second;
  };

  // 4. Matching, in snapshot order, our session only.
  std::vector<Match> matches;
  std::unordered_map<std::uint32_t, std::string_view> key_of;
  for (const auto& p : snapshot) {
    const std::optional<std::size_t> entry = entry_index_of(p, catalogue, config.count_claude_app);
    if (!entry) continue;
    matches.push_back({p.pid, *entry});
    key_of.emplace(p.pid, def_of(*entry).key);
  }

  // 5. One instance per process tree: drop a match below another of the same key.
  std::vector<Match> top;
  for (const auto& m : matches) {
    const std::string_view key = def_of(m.entry).key;
    bool below_same = false;
    const std::uint32_t* cur = tree.parent_of(m.pid);
    for (int step = 0; cur != nullptr && step < ProcessTree::kMaxWalk; ++step) {
      if (*cur == 0 || *cur == 1 || *cur == m.pid) break;
      if (auto it = key_of.find(*cur); it != key_of.end() && it->second == key) {
        below_same = true;
        break;
      }
      cur = tree.parent_of(*cur);
    }
    if (!below_same) top.push_back(m);
  }

  // 6. Judge each top-level process.
  const os::FileTime file_now = os::kUnixEpochAsFileTime + context.now_unix * 10'000'000ULL;
  std::vector<AgentStatus> result;
  std::unordered_set<std::uint32_t> claimed;
  for (const auto& m : top) {
    const AgentDef& def = def_of(m.entry);
    const std::vector<std::uint32_t> pids = tree.descendants(m.pid);
    for (std::uint32_t pid : pids) claimed.insert(pid);
    const std::uint32_t* up = tree.parent_of(m.pid);
    for (int step = 0; up != nullptr && step < ProcessTree::kMaxWalk && *up > 1; ++step) {
      claimed.insert(*up);
      up = tree.parent_of(*up);
    }
    double tree_cpu = 0;
    for (std::uint32_t pid : pids) tree_cpu += figure(pid);

    bool session_changed = false;
    for (const auto& dir : def.session_dirs) {
      const auto newest = watch.session_dirs->newest(context.home / path_from_utf8(dir),
                                                     static_cast<std::int64_t>(context.monotonic_seconds * 1000));
      if (!newest) continue;
      auto [it, first] = watch.session_times.try_emplace(dir, *newest);
      if (!first && it->second < *newest) session_changed = true;
      it->second = *newest;
    }

    bool child_busy = false;
    if (auto self = index_of.find(m.pid); self != index_of.end()) {
      const auto agent_age = age_seconds(file_now, snapshot[self->second].start);
      for (std::uint32_t pid : pids) {
        if (pid == m.pid) continue;
        auto child = index_of.find(pid);
        if (child == index_of.end()) continue;
        if (auto k = key_of.find(pid); k != key_of.end() && k->second == def.key) continue;
        const ProcessInfo& child_process = snapshot[child->second];
        // Services that stay for the session (our own MCP server, the agent's daemon) are
        // often started late, by a reconnect; only their CPU tells of work.
        const bool service = is_lidwarden_program(child_process.name) || is_agent_daemon(child_process);
        const auto child_age = age_seconds(file_now, child_process.start);
        const bool started_with_agent =
            !agent_age || !child_age || (*agent_age > *child_age ? *agent_age - *child_age : 0) < 31;
        const bool old = !child_age || *child_age >= 7200;
        if (figure(pid) > 2.0 || (!started_with_agent && !old && !service)) {
          child_busy = true;
          break;
        }
      }
    }

    const bool working = child_busy || tree_cpu > def.idle_cpu || session_changed;
    if (working) watch.last_activity[def.key] = context.now_unix;

    auto existing = std::find_if(result.begin(), result.end(), [&](const AgentStatus& s) { return s.key == def.key; });
    if (existing != result.end()) {
      existing->cpu += tree_cpu;
      existing->child_busy = existing->child_busy || child_busy;
      existing->instances += 1;
      continue;
    }
    AgentStatus status;
    status.key = def.key;
    status.name = def.name;
    status.executables = def.executables;
    status.markers = def.markers;
    status.session_dirs = def.session_dirs;
    status.idle_cpu = def.idle_cpu;
    status.cpu = tree_cpu;
    auto last = watch.last_activity.find(def.key);
    status.last_active = last == watch.last_activity.end() ? 0 : last->second;
    status.instances = 1;
    status.pid = m.pid;
    status.child_busy = child_busy;
    result.push_back(std::move(status));
  }

  // 7. Most recent activity first; equal times keep detection order.
  std::stable_sort(result.begin(), result.end(),
                   [](const AgentStatus& a, const AgentStatus& b) { return a.last_active > b.last_active; });

  // 8. Busy apps: per-name totals over our session, agents included.
  std::vector<BusyApp> busy;
  std::unordered_map<std::string_view, std::size_t> slot;
  for (const auto& p : snapshot) {
    if (!p.same_session) continue;
    auto it = cpu.find(p.pid);
    if (it == cpu.end()) continue;
    auto [s, inserted] = slot.try_emplace(p.name, busy.size());
    if (inserted) busy.push_back({p.name, 0.0});
    busy[s->second].cpu += it->second;
  }
  std::erase_if(busy, [](const BusyApp& b) { return b.cpu < 0.05; });
  std::stable_sort(busy.begin(), busy.end(), [](const BusyApp& a, const BusyApp& b) { return a.cpu > b.cpu; });
  if (busy.size() > 40) busy.resize(40);

  // 9. Publish.
  watch.agents = std::move(result);
  watch.busy_apps = std::move(busy);
  watch.claimed = std::move(claimed);
}

}  // namespace lw
