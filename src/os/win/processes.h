// This process and others: ids, creation times and the process list.
#pragma once

#include "os/os.h"
#include "os/win/snapshot.h"

namespace lw::os::win {

class WinProcesses : public Processes {
 public:
  std::uint32_t own_pid() override;
  FileTime own_start() override;
  std::optional<FileTime> running_start(std::uint32_t pid) override;
  std::vector<ProcessInfo> snapshot() override { return table_.snapshot(); }
  void snapshot_into(std::vector<ProcessInfo>& out) override { table_.snapshot(out); }

 private:
  ProcessTable table_;
};

}  // namespace lw::os::win
