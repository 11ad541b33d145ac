// The process list for Processes::snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "os/os.h"

namespace lw::os::win {

// Lists the processes once per call. What stays the same for the life of a process (its
// name, image path, session and command line) is remembered per pid and creation time,
// so a process seen before costs one open and one times query per snapshot.
class ProcessTable {
 public:
  ProcessTable();
  // Never fails: on trouble it returns what it has.
  std::vector<ProcessInfo> snapshot();
  // The same into `out`, reusing its entries (see Processes::snapshot_into).
  void snapshot(std::vector<ProcessInfo>& out);

 private:
  struct Known {
    std::uint64_t reading = 0;  // ProcessInfo::reading of what it learned
    FileTime start = 0;
    std::string exe_file;  // the name the system's list gives
    std::string name;
    std::optional<std::string> path;
    std::vector<std::string> args;
    bool same_session = false;
    std::uint32_t seen = 0;  // the snapshot that last listed it
  };
  void list(std::vector<ProcessInfo>& out);
  ProcessInfo& next_entry(std::vector<ProcessInfo>& out);
  void learn(Known& known, std::uint32_t pid, void* process);

  std::optional<std::uint32_t> own_session_;
  std::unordered_map<std::uint32_t, Known> known_;
  std::uint32_t generation_ = 0;
  std::size_t last_count_ = 0;
  std::size_t used_ = 0;  // entries of the snapshot being taken
  std::string exe_file_;  // the listed name, decoded into the same room each time
};

}  // namespace lw::os::win
