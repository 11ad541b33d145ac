// Slows and pauses other apps while the lid is shut and the laptop is kept awake, and
// puts every one of them back. Each process is written to touched.json before it is
// touched; a process is touched again only while its pid and start still match.
// Engine thread (and the watchdog, through put_back_leftovers).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "os/os.h"
#include "procs/process_tree.h"
#include "settings/config.h"
#include "throttle/touched.h"

namespace lw {

struct ThrottleInput {
  const Snapshot& snapshot;
  const std::unordered_set<std::uint32_t>& exempt;
  Preset preset;  // the effective one
  const std::map<std::string, AppRule>& rules;
};

class Throttler {
 public:
  // `touched` is the list the owner keeps (the engine's state); touched.json mirrors it.
  Throttler(os::Processes& processes, std::filesystem::path data_dir, std::vector<Touched>& touched)
      : processes_(processes), data_dir_(std::move(data_dir)), touched_file_(data_dir_ / kTouchedFile), touched_(touched) {}

  // What an earlier run left recorded is put back at once (at start, before the first
  // tick, and in the watchdog); what cannot be put back yet stays listed. True when
  // nothing is left. Of a touched.json that cannot be read in full, what can be read is
  // put back and the file kept (set aside once a new list must be written); if it
  // changes, the next save takes what it names into the list.
  bool put_back_leftovers();

  // Touches the candidates among the snapshot's processes.
  void apply(const ThrottleInput& in);
  // After a change of preset, rules or exempt processes: puts back what should now be
  // treated differently, then applies.
  void refresh(const ThrottleInput& in);
  // Puts back every touched process that can be put back.
  void stop(const Snapshot& snapshot);
  // At the session's end, when the engine did not answer in time: puts back what
  // touched.json names, from the file alone and without writing it (the engine owns it;
  // one more put-back of an app it put back already changes nothing). Any thread.
  void put_back_listed();

  // Writes touched.json again (after a failed write); its error.
  std::optional<std::string> save();
  // At every tick: a touched.json changed by somebody else (emptied, damaged, deleted) is
  // written again from the list, so a crash after that still finds every app recorded.
  void keep_record();
  // The outcome of the last write of touched.json.
  const std::optional<std::string>& save_error() const { return save_error_; }
  // touched.json as last looked at: whether some of it could not be read, and where it
  // was set aside.
  const RecordDisk& disk() const { return disk_; }

 private:
  // The entries that could not be put back yet.
  std::vector<Touched> put_back(std::vector<Touched> entries, const Snapshot& snapshot);
  bool same_process(const Touched& entry, const Snapshot& snapshot);
  bool touch(Touched& entry);
  bool refused(std::uint32_t pid);
  void pick_up_leftovers();
  std::optional<std::string> write_list();

  os::Processes& processes_;
  std::filesystem::path data_dir_;
  std::filesystem::path touched_file_;  // made once: every tick looks at it
  std::vector<Touched>& touched_;
  // Processes that could not be touched during this lid-closed stretch: tried once, not
  // at every tick.
  std::set<std::pair<std::uint32_t, os::FileTime>> failed_;
  // touched.json as last looked at.
  RecordDisk disk_;
  std::optional<std::string> save_error_;
};

}  // namespace lw
