// The AI coding agents the app knows, and the per-tick judgement of which are running and
// whether each did work.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/app_name.h"
#include "procs/cpu_sampler.h"
#include "procs/session_dirs.h"
#include "settings/config.h"

namespace lw {

struct AgentDef {
  std::string key;
  std::string name;
  std::vector<std::string> executables;
  std::vector<std::string> markers;
  std::vector<std::string> session_dirs;
  double idle_cpu = 1.0;
};

// The ten built-in agents, in matching order.
const std::vector<AgentDef>& builtin_agents();
// The built-ins, then custom agents, then watched apps.
std::vector<AgentDef> agent_catalogue(const Config& config);
// The desktop app's own entry, used while countClaudeApp is on.
const AgentDef& claude_app_agent();

// The entry agent detection takes this process for: the desktop app's own entry (while
// `count_claude_app`) for the desktop app, else the first executable or marker match.
// Nothing for a process outside the user's session, which detection never counts.
const AgentDef* agent_entry_of(const ProcessInfo& p, const std::vector<AgentDef>& catalogue, bool count_claude_app);

enum class HookState { kIdle, kWorking, kWaiting, kFinished };

struct AgentStatus {
  std::optional<std::uint64_t> event_at;
  std::string key;
  std::string name;
  std::vector<std::string> executables;
  std::vector<std::string> markers;
  std::vector<std::string> session_dirs;
  double idle_cpu = 1.0;
  std::optional<std::string> project;
  double cpu = 0;
  std::uint64_t last_active = 0;
  std::uint32_t instances = 0;
  std::uint32_t pid = 0;
  bool child_busy = false;
  std::optional<HookState> state;
};

struct BusyApp {
  std::string name;
  double cpu = 0;
};

// What detection keeps between ticks so that a tick on an unchanged machine reuses the
// room of the one before: the catalogue (rebuilt when the agent settings change), the tree
// tables and the per-tick lists. Only detect_agents looks inside.
struct DetectRoom {
  struct Match {
    std::uint32_t pid;
    std::size_t entry;  // index into the catalogue, or the desktop app's own
  };
  struct KeyOf {
    std::uint32_t pid;
    std::uint32_t order;
    std::size_t entry;
  };
  struct Executable {
    std::string_view name;  // into the catalogue below
    std::size_t entry;
  };
  struct Busy {
    std::string_view name;
    std::uint32_t order;
    double cpu;
  };
  // What matching made of a process, kept while its reading (ProcessInfo::reading) stays
  // the same: the facts matching looks at are the reading's.
  struct Sighting {
    std::uint64_t reading;
    std::uint32_t pid;
    std::uint32_t entry;  // index into the catalogue, the desktop app's own, or none
  };
  bool catalogue_built = false;
  std::uint64_t catalogue_version = 0;  // counts the catalogue's rebuilds
  // Sorted by pid; made under this catalogue version and desktop-app setting. The next
  // tick's list is made in the second one, and the two are swapped.
  std::vector<Sighting> sightings;
  std::vector<Sighting> next_sightings;
  std::uint64_t sightings_catalogue = 0;
  bool sightings_claude_app = false;
  std::vector<CustomAgent> custom_agents;  // as the catalogue was built from
  std::vector<WatchedApp> watched_apps;
  std::vector<AgentDef> catalogue;
  std::vector<Executable> executables;
  ProcessTree tree;
  std::vector<Match> matches;
  std::vector<KeyOf> key_of;
  std::vector<Match> top;
  std::vector<std::uint32_t> pids;
  std::vector<std::uint32_t> claimed;
  std::vector<Busy> busy;
  std::vector<BusyApp> spare_busy_apps;  // slots the busy-app list gave back
  std::string text;  // command-line words joined, and paths folded for comparing
  std::filesystem::path home;
  std::map<std::string, std::filesystem::path, std::less<>> session_paths;  // under `home`
};

struct AgentWatch {
  AgentWatch();
  CpuSampler sampler;
  std::map<std::string, os::FileTime> session_times;
  std::map<std::string, std::uint64_t> last_activity;
  std::vector<AgentStatus> agents;
  std::vector<BusyApp> busy_apps;
  std::unordered_set<std::uint32_t> claimed;
  std::unique_ptr<SessionDirs> session_dirs;  // the walker; tests may swap it
  DetectRoom room;
};

struct DetectContext {
  std::uint64_t now_unix = 0;
  double monotonic_seconds = 0;
  // The user's home: USERPROFILE, else the system's home, else ".".
  std::filesystem::path home;
};

void detect_agents(AgentWatch& watch, const Snapshot& snapshot, const Config& config, const DetectContext& context);

// The home folder session directories hang off.
std::filesystem::path agents_home(os::Environment& env);

// agents_home read at every tick, without allocating while the variables it depends on
// (USERPROFILE, and HOME where the system has no other home) stay the same.
class AgentsHome {
 public:
  // Sets `home` afresh when one of them changed since the last call.
  void refresh(os::Environment& env, std::filesystem::path& home);

 private:
  bool known_ = false;
  bool profile_set_ = false;
  bool home_set_ = false;
  std::string profile_;
  std::string home_var_;
  std::string profile_now_;
  std::string home_now_;
};

}  // namespace lw
