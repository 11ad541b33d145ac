#include "os/process_chain.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "os/linux/fd.h"
#include "os/linux/proc_stat.h"
#include "os/linux/snapshot.h"

namespace lw::os {

void visit_own_ancestors(const std::function<bool(const ProcessInfo&)>& visit) {
  const linux_fd::Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return;
  char text[2048];
  const long own_n = linux_fd::read_at(proc.get(), "self/stat", text, sizeof text);
  const auto own = own_n > 0 ? linux_proc::parse_stat(std::string_view(text, static_cast<std::size_t>(own_n)))
                             : std::nullopt;
  if (!own) return;
  const std::optional<std::uint64_t> boot = linux_proc::boot_time_once();
  const uid_t own_uid = ::geteuid();
  const std::optional<std::uint32_t> own_session = linux_proc::read_session(proc.get(), "self");

  std::unordered_set<std::uint32_t> shown{static_cast<std::uint32_t>(::getpid())};
  std::uint32_t pid = own->ppid;
  for (int step = 0; step < kMaxChain; ++step) {
    // The snapshot never lists the system's own processes.
    if (pid <= 4 || !shown.insert(pid).second) return;
    const std::string pid_text = std::to_string(pid);
    const long n = linux_fd::read_at(proc.get(), (pid_text + "/stat").c_str(), text, sizeof text);
    if (n <= 0) return;
    const std::string_view stat(text, static_cast<std::size_t>(n));
    const auto fields = linux_proc::parse_stat(stat);
    if (!fields || fields->state == 'Z' || fields->state == 'X') return;
    if ((fields->flags & linux_proc::kKernelThreadFlag) != 0) return;

    linux_proc::ProcessFacts facts =
        linux_proc::read_process_facts(proc.get(), pid_text.c_str(), linux_proc::comm_of(stat), own_uid, own_session);
    ProcessInfo info;
    info.name = std::move(facts.name);
    info.args = std::move(facts.args);
    info.script = std::move(facts.script);
    info.path = std::move(facts.path);
    // To the precision of stat: the chain is for finding processes, not for measuring them.
    info.cpu_time_ns = linux_proc::ticks_to_ns(fields->utime + fields->stime);
    info.start = boot ? linux_proc::start_as_filetime(*boot, fields->start_ticks) : 0;
    info.pid = pid;
    info.parent = fields->ppid;
    info.same_session = facts.same_session;
    if (!visit(info)) return;
    pid = fields->ppid;
  }
}

}  // namespace lw::os
