// The real Linux process list, apart from the rest of the backend: a simulated laptop
// running on the real processes needs it without the desktop and power parts.
#include <unistd.h>

#include "os/linux/proc_stat.h"
#include "os/linux/snapshot.h"
#include "os/os.h"

namespace lw::os {
namespace {

class LinuxProcesses : public Processes {
 public:
  std::uint32_t own_pid() override { return static_cast<std::uint32_t>(::getpid()); }
  // Read once: the request folder asks for it on every pass of the loop.
  FileTime own_start() override { return own_start_; }
  std::optional<FileTime> running_start(std::uint32_t pid) override {
    return linux_proc::running_start(pid);
  }
  std::vector<ProcessInfo> snapshot() override { return table_.snapshot(); }
  void snapshot_into(std::vector<ProcessInfo>& out) override { table_.snapshot(out); }
  // The Windows helpers the menu names have no Linux namesakes: the desktop's own choice
  // of editor or file browser opens the file or folder instead.
  bool start_program(const std::string& program, const std::vector<std::string>& args) override {
    if (program == "notepad.exe" || program == "explorer.exe") return start_detached("xdg-open", args);
    return start_detached(program, args);
  }

 private:
  linux_proc::ProcessTable table_;
  const FileTime own_start_ = linux_proc::running_start(static_cast<std::uint32_t>(::getpid())).value_or(0);
};

}  // namespace

std::unique_ptr<Processes> make_native_processes() { return std::make_unique<LinuxProcesses>(); }

}  // namespace lw::os
