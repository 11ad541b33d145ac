#include "procs/agents.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/paths.h"
#include "common/text.h"
#include "procs/agent_rules.h"

namespace lw {
namespace {

using Match = DetectRoom::Match;
constexpr std::size_t kMaxBusyApps = 40;
constexpr std::size_t kBusyNameRoom = 64;
constexpr std::size_t kClaudeAppEntry = static_cast<std::size_t>(-1);

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether `text`, lower-cased and with every "\" as "/", contains one of `needles` (lower
// case, ASCII, each starting with "/"), without making that copy: the needles can only
// start at a separator.
template <std::size_t N>
bool folded_contains(std::string_view text, const std::string_view (&needles)[N]) {
  const auto fold = [](char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
    return c == '\\' ? '/' : c;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/' && text[i] != '\\') continue;
    for (const std::string_view needle : needles) {
      if (needle.size() > text.size() - i) continue;
      std::size_t j = 1;
      while (j < needle.size() && fold(text[i + j]) == needle[j]) ++j;
      if (j == needle.size()) return true;
    }
  }
  return false;
}

bool is_claude_desktop(const std::optional<std::string>& path) {
  if (!path) return false;
  static constexpr std::string_view kFolders[] = {"/anthropicclaude/", "/claude-desktop", "/claude desktop/"};
  const auto found = [](std::string_view p) { return folded_contains(p, kFolders); };
  if (is_ascii(*path)) return found(*path);
  // Full Unicode lower-casing can turn other letters into ASCII ones.
  return found(to_lower(*path));
}

// The first catalogue entry naming `name` among its executables.
std::optional<std::size_t> executable_entry(const std::string& name, const std::vector<AgentDef>& catalogue,
                                            const std::vector<DetectRoom::Executable>* index) {
  if (index != nullptr) {
    auto it = std::lower_bound(index->begin(), index->end(), std::string_view(name),
                               [](const DetectRoom::Executable& e, std::string_view n) { return e.name < n; });
    if (it != index->end() && it->name == name) return it->entry;
    return std::nullopt;
  }
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const auto& exes = catalogue[i].executables;
    if (std::find(exes.begin(), exes.end(), name) != exes.end()) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> match_entry(const ProcessInfo& p, const std::vector<AgentDef>& catalogue,
                                       std::string& text, const std::vector<DetectRoom::Executable>* index) {
  if (auto entry = executable_entry(p.name, catalogue, index)) return entry;
  if (!is_script_runtime(p.name) || p.args.empty()) return std::nullopt;
  marker_text(p, text);
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    for (const auto& marker : catalogue[i].markers) {
      if (text.find(marker) != std::string::npos) return i;
    }
  }
  return std::nullopt;
}

// The catalogue index detection takes `p` for; kClaudeAppEntry for the desktop app.
std::optional<std::size_t> entry_index_of(const ProcessInfo& p, const std::vector<AgentDef>& catalogue,
                                          bool count_claude_app, std::string& text,
                                          const std::vector<DetectRoom::Executable>* index = nullptr) {
  if (!p.same_session || is_agent_daemon(p)) return std::nullopt;
  // The desktop app ships a "claude" executable of its own: never Claude Code.
  if (is_claude_desktop(p.path)) return count_claude_app ? std::optional<std::size_t>(kClaudeAppEntry) : std::nullopt;
  return match_entry(p, catalogue, text, index);
}

// A sighting's entry for the desktop app's own, and for no match.
constexpr std::uint32_t kClaudeAppIndex = 0xFFFF'FFFF;
constexpr std::uint32_t kNoEntry = 0xFFFF'FFFE;

// The sighting of `pid` in `list` (sorted by pid), looked for first just past the last one
// found, where it is when the snapshot lists processes in pid order too.
const DetectRoom::Sighting* sighting_of(const std::vector<DetectRoom::Sighting>& list, std::uint32_t pid,
                                        std::size_t& hint) {
  if (hint < list.size() && list[hint].pid == pid) return &list[hint++];
  auto it = std::lower_bound(list.begin(), list.end(), pid,
                             [](const DetectRoom::Sighting& s, std::uint32_t p) { return s.pid < p; });
  if (it == list.end() || it->pid != pid) return nullptr;
  hint = static_cast<std::size_t>(it - list.begin()) + 1;
  return &*it;
}

// Whole seconds since `start` at `now`; nothing when the start lies in the future.
std::optional<std::uint64_t> age_seconds(os::FileTime now, os::FileTime start) {
  if (start > now) return std::nullopt;
  return (now - start) / 10'000'000ULL;
}

}  // namespace

const AgentDef* agent_entry_of(const ProcessInfo& p, const std::vector<AgentDef>& catalogue, bool count_claude_app) {
  std::string text;
  const auto entry = entry_index_of(p, catalogue, count_claude_app, text);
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

void AgentsHome::refresh(os::Environment& env, std::filesystem::path& home) {
  const bool profile_set = env.get_into("USERPROFILE", profile_now_);
  const bool home_set = env.get_into("HOME", home_now_);
  if (known_ && profile_set == profile_set_ && home_set == home_set_ && (!profile_set || profile_now_ == profile_) &&
      (!home_set || home_now_ == home_var_)) {
    return;
  }
  known_ = true;
  profile_set_ = profile_set;
  home_set_ = home_set;
  std::swap(profile_, profile_now_);
  std::swap(home_var_, home_now_);
  home = agents_home(env);
}

AgentWatch::AgentWatch() : session_dirs(std::make_unique<WatchedSessionDirs>()) {}

namespace {

// The catalogue as the settings make it, rebuilt only when the agent settings changed.
const std::vector<AgentDef>& catalogue_for(DetectRoom& room, const Config& config) {
  if (!room.catalogue_built || room.custom_agents != config.custom_agents || room.watched_apps != config.watched_apps) {
    room.catalogue = agent_catalogue(config);
    room.custom_agents = config.custom_agents;
    room.watched_apps = config.watched_apps;
    room.catalogue_built = true;
    ++room.catalogue_version;
    // Each executable name with the first entry that names it, sorted for lookups.
    room.executables.clear();
    for (std::size_t i = 0; i < room.catalogue.size(); ++i) {
      for (const auto& exe : room.catalogue[i].executables) room.executables.push_back({exe, i});
    }
    std::stable_sort(room.executables.begin(), room.executables.end(),
                     [](const DetectRoom::Executable& a, const DetectRoom::Executable& b) { return a.name < b.name; });
    room.executables.erase(std::unique(room.executables.begin(), room.executables.end(),
                                       [](const DetectRoom::Executable& a, const DetectRoom::Executable& b) {
                                         return a.name == b.name;
                                       }),
                           room.executables.end());
  }
  return room.catalogue;
}

// The session folder `dir` below the home folder, joined once per home.
const std::filesystem::path& session_path(DetectRoom& room, const std::filesystem::path& home, const std::string& dir) {
  if (room.home != home) {
    room.home = home;
    room.session_paths.clear();
  }
  auto it = room.session_paths.find(dir);
  if (it == room.session_paths.end()) it = room.session_paths.emplace(dir, home / path_from_utf8(dir)).first;
  return it->second;
}

// A slot of `list` to fill: the next one that is already there, so its strings keep their
// room, or a new one.
template <typename T>
T& next_slot(std::vector<T>& list, std::size_t& used) {
  if (used == list.size()) list.emplace_back();
  return list[used++];
}

// A stable sort that never allocates: insertion sort, for the handful of agents.
template <typename T, typename Before>
void insertion_sort(std::vector<T>& list, Before before) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    for (std::size_t j = i; j > 0 && before(list[j], list[j - 1]); --j) std::swap(list[j], list[j - 1]);
  }
}

}  // namespace

void detect_agents(AgentWatch& watch, const Snapshot& snapshot, const Config& config, const DetectContext& context) {
  DetectRoom& room = watch.room;
  // 1-3. CPU figures, tree maps, catalogue.
  const CpuFigures& cpu = watch.sampler.sample(snapshot, context.monotonic_seconds);
  ProcessTree& tree = room.tree;
  tree.rebuild(snapshot);
  const std::vector<AgentDef>& catalogue = catalogue_for(room, config);
  const auto def_of = [&](std::size_t entry) -> const AgentDef& {
    return entry == kClaudeAppEntry ? claude_app_agent() : catalogue[entry];
  };
  // Each pid's first place in the snapshot.
  const auto index_of = [&](std::uint32_t pid) -> const ProcessInfo* {
    const std::uint32_t* index = tree.first_index(pid);
    return index ? &snapshot[*index] : nullptr;
  };
  const auto figure = [&](std::uint32_t pid) {
    const double* percent = cpu.find(pid);
    return percent ? *percent : 0.0;
  };

  // 4. Matching, in snapshot order, our session only. A process whose reading matched
  // before under the same catalogue is taken as it was.
  std::vector<Match>& matches = room.matches;
  matches.clear();
  room.key_of.clear();
  if (room.sightings_catalogue != room.catalogue_version || room.sightings_claude_app != config.count_claude_app) {
    room.sightings.clear();
    room.sightings_catalogue = room.catalogue_version;
    room.sightings_claude_app = config.count_claude_app;
  }
  // Read through plain pointers: the lists written below could, for all the compiler
  // knows, change these.
  const DetectRoom::Sighting* const before = room.sightings.data();
  const std::size_t before_count = room.sightings.size();
  std::vector<DetectRoom::Sighting>& sightings = room.next_sightings;
  sightings.clear();
  // While the snapshot lists the processes of the last one in the same order, the list
  // stays as it is; from the first difference on, the next list is made.
  std::size_t same = 0;
  bool making = false;
  std::size_t hint = 0;
  bool ascending = true;
  for (const auto& p : snapshot) {
    std::uint32_t entry = kNoEntry;
    const DetectRoom::Sighting* seen = nullptr;
    bool in_place = false;
    if (p.reading != 0) {
      if (!making && same < before_count && before[same].pid == p.pid) {
        seen = &before[same];
        in_place = seen->reading == p.reading;
      } else {
        seen = sighting_of(room.sightings, p.pid, hint);
      }
    }
    if (seen != nullptr && seen->reading == p.reading) {
      entry = seen->entry;
    } else if (const auto found = entry_index_of(p, catalogue, config.count_claude_app, room.text, &room.executables)) {
      entry = *found == kClaudeAppEntry ? kClaudeAppIndex : static_cast<std::uint32_t>(*found);
    }
    if (in_place) {
      ++same;
    } else if (p.reading != 0) {
      if (!making) {
        making = true;
        // Room for exactly this many, not the doubling push_back would leave.
        sightings.reserve(snapshot.size());
        sightings.assign(before, before + same);
      }
      if (!sightings.empty() && sightings.back().pid >= p.pid) ascending = false;
      sightings.push_back({p.reading, p.pid, entry});
    }
    if (entry == kNoEntry) continue;
    const std::size_t index = entry == kClaudeAppIndex ? kClaudeAppEntry : entry;
    room.key_of.push_back({p.pid, static_cast<std::uint32_t>(matches.size()), index});
    matches.push_back({p.pid, index});
  }
  // Fewer processes than before, in the same order so far: the list is cut short.
  if (!making && same < before_count) {
    making = true;
    sightings.assign(before, before + same);
  }
  if (making) {
    // Snapshots usually come in pid order already (Linux lists /proc so).
    if (!ascending) {
      std::sort(sightings.begin(), sightings.end(),
                [](const DetectRoom::Sighting& a, const DetectRoom::Sighting& b) { return a.pid < b.pid; });
    }
    std::swap(room.sightings, sightings);
  }
  std::sort(room.key_of.begin(), room.key_of.end(), [](const DetectRoom::KeyOf& a, const DetectRoom::KeyOf& b) {
    return a.pid < b.pid || (a.pid == b.pid && a.order < b.order);
  });
  // The key of a matched pid (its first match), or nothing.
  const auto key_of = [&](std::uint32_t pid) -> const std::string* {
    auto it = std::lower_bound(room.key_of.begin(), room.key_of.end(), pid,
                               [](const DetectRoom::KeyOf& e, std::uint32_t p) { return e.pid < p; });
    return it != room.key_of.end() && it->pid == pid ? &def_of(it->entry).key : nullptr;
  };

  // 5. One instance per process tree: drop a match below another of the same key.
  std::vector<Match>& top = room.top;
  top.clear();
  for (const auto& m : matches) {
    const std::string& key = def_of(m.entry).key;
    bool below_same = false;
    const std::uint32_t* cur = tree.parent_of(m.pid);
    for (int step = 0; cur != nullptr && step < ProcessTree::kMaxWalk; ++step) {
      if (*cur == 0 || *cur == 1 || *cur == m.pid) break;
      if (const std::string* k = key_of(*cur); k != nullptr && *k == key) {
        below_same = true;
        break;
      }
      cur = tree.parent_of(*cur);
    }
    if (!below_same) top.push_back(m);
  }

  // 6. Judge each top-level process. The result goes into the slots of the last list, so
  // an unchanged machine copies its texts into the room they had.
  const os::FileTime file_now = os::kUnixEpochAsFileTime + context.now_unix * 10'000'000ULL;
  std::vector<AgentStatus>& result = watch.agents;
  std::size_t used = 0;
  std::vector<std::uint32_t>& claimed = room.claimed;
  claimed.clear();
  std::vector<std::uint32_t>& pids = room.pids;
  for (const auto& m : top) {
    const AgentDef& def = def_of(m.entry);
    tree.descendants(m.pid, pids);
    claimed.insert(claimed.end(), pids.begin(), pids.end());
    const std::uint32_t* up = tree.parent_of(m.pid);
    for (int step = 0; up != nullptr && step < ProcessTree::kMaxWalk && *up > 1; ++step) {
      claimed.push_back(*up);
      up = tree.parent_of(*up);
    }
    double tree_cpu = 0;
    for (std::uint32_t pid : pids) tree_cpu += figure(pid);

    bool session_changed = false;
    for (const auto& dir : def.session_dirs) {
      const auto newest = watch.session_dirs->newest(session_path(room, context.home, dir),
                                                     static_cast<std::int64_t>(context.monotonic_seconds * 1000));
      if (!newest) continue;
      auto [it, first] = watch.session_times.try_emplace(dir, *newest);
      if (!first && it->second < *newest) session_changed = true;
      it->second = *newest;
    }

    bool child_busy = false;
    if (const ProcessInfo* self = index_of(m.pid)) {
      const auto agent_age = age_seconds(file_now, self->start);
      for (std::uint32_t pid : pids) {
        if (pid == m.pid) continue;
        const ProcessInfo* child = index_of(pid);
        if (child == nullptr) continue;
        if (const std::string* k = key_of(pid); k != nullptr && *k == def.key) continue;
        // Services that stay for the session (our own MCP server, the agent's daemon) are
        // often started late, by a reconnect; only their CPU tells of work.
        const bool service = is_lidwarden_program(child->name) || is_agent_daemon(*child);
        const auto child_age = age_seconds(file_now, child->start);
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

    auto existing = std::find_if(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(used),
                                 [&](const AgentStatus& s) { return s.key == def.key; });
    if (existing != result.begin() + static_cast<std::ptrdiff_t>(used)) {
      existing->cpu += tree_cpu;
      existing->child_busy = existing->child_busy || child_busy;
      existing->instances += 1;
      continue;
    }
    AgentStatus& status = next_slot(result, used);
    status.event_at.reset();
    status.key = def.key;
    status.name = def.name;
    status.executables = def.executables;
    status.markers = def.markers;
    status.session_dirs = def.session_dirs;
    status.idle_cpu = def.idle_cpu;
    status.project.reset();
    status.cpu = tree_cpu;
    auto last = watch.last_activity.find(def.key);
    status.last_active = last == watch.last_activity.end() ? 0 : last->second;
    status.instances = 1;
    status.pid = m.pid;
    status.child_busy = child_busy;
    status.state.reset();
  }
  result.resize(used);

  // 7. Most recent activity first; equal times keep detection order.
  insertion_sort(result, [](const AgentStatus& a, const AgentStatus& b) { return a.last_active > b.last_active; });

  // 8. Busy apps: per-name totals over our session, agents included, in the order each
  // name first shows.
  std::vector<DetectRoom::Busy>& busy = room.busy;
  busy.clear();
  // Room for every process at once: how many used CPU changes from tick to tick.
  busy.reserve(snapshot.size());
  // A figure of 0 adds nothing to a total: only processes that used some CPU are summed
  // (the first place of each name, which orders equal totals, is settled below).
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    const double percent = cpu.at_index(i);
    if (!(percent > 0) || !snapshot[i].same_session) continue;
    busy.push_back({snapshot[i].name, static_cast<std::uint32_t>(i), percent});
  }
  std::sort(busy.begin(), busy.end(), [](const DetectRoom::Busy& a, const DetectRoom::Busy& b) {
    return a.name < b.name || (a.name == b.name && a.order < b.order);
  });
  std::size_t names = 0;
  for (std::size_t i = 0; i < busy.size();) {
    DetectRoom::Busy total = busy[i];
    total.cpu = 0;
    for (; i < busy.size() && busy[i].name == total.name; ++i) total.cpu += busy[i].cpu;
    if (total.cpu >= 0.05) busy[names++] = total;
  }
  busy.resize(names);
  // Highest first; equal totals keep the order their names first showed in, counting
  // the processes whose figure was 0 too.
  const auto highest_first = [](const DetectRoom::Busy& a, const DetectRoom::Busy& b) {
    return a.cpu > b.cpu || (a.cpu == b.cpu && a.order < b.order);
  };
  std::sort(busy.begin(), busy.end(), highest_first);
  for (std::size_t i = 0; i + 1 < busy.size(); ++i) {
    if (busy[i].cpu != busy[i + 1].cpu) continue;
    std::size_t end = i + 1;
    while (end < busy.size() && busy[end].cpu == busy[i].cpu) ++end;
    for (std::size_t k = i; k < end; ++k) {
      for (std::size_t at = 0; at < busy[k].order; ++at) {
        if (snapshot[at].same_session && snapshot[at].name == busy[k].name && !std::isnan(cpu.at_index(at))) {
          busy[k].order = static_cast<std::uint32_t>(at);
          break;
        }
      }
    }
    std::sort(busy.begin() + static_cast<std::ptrdiff_t>(i), busy.begin() + static_cast<std::ptrdiff_t>(end),
              highest_first);
    i = end - 1;
  }
  if (busy.size() > kMaxBusyApps) busy.resize(kMaxBusyApps);

  // 9. Publish. The busy names are copied into the slots they had; which apps are busy
  // changes from tick to tick, so each slot starts with room for a long name.
  // Slots the list no longer needs wait in the room for the next tick that needs more.
  std::vector<BusyApp>& apps = watch.busy_apps;
  std::vector<BusyApp>& spare = room.spare_busy_apps;
  apps.reserve(kMaxBusyApps);
  spare.reserve(kMaxBusyApps);
  // Every slot is made once, so a tick with more busy apps than any before takes one.
  while (apps.size() + spare.size() < kMaxBusyApps) spare.emplace_back().name.reserve(kBusyNameRoom);
  while (apps.size() > busy.size()) {
    spare.push_back(std::move(apps.back()));
    apps.pop_back();
  }
  while (apps.size() < busy.size()) {
    if (spare.empty()) {
      apps.emplace_back().name.reserve(kBusyNameRoom);
    } else {
      apps.push_back(std::move(spare.back()));
      spare.pop_back();
    }
  }
  for (std::size_t i = 0; i < busy.size(); ++i) {
    apps[i].name.assign(busy[i].name);
    apps[i].cpu = busy[i].cpu;
  }
  // The claimed set is remade only when it changed.
  std::sort(claimed.begin(), claimed.end());
  claimed.erase(std::unique(claimed.begin(), claimed.end()), claimed.end());
  const bool same_claimed = watch.claimed.size() == claimed.size() &&
                            std::all_of(claimed.begin(), claimed.end(),
                                        [&](std::uint32_t pid) { return watch.claimed.contains(pid); });
  if (!same_claimed) watch.claimed = std::unordered_set<std::uint32_t>(claimed.begin(), claimed.end());
}

}  // namespace lw
