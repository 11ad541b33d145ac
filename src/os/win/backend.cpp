// The real Windows machine behind the Os seam.
#include "os/os.h"
#include "os/scheduler.h"
#include "os/win/clock.h"
#include "os/win/desktop.h"
#include "os/win/instance.h"
#include "os/win/power.h"
#include "os/win/processes.h"
#include "os/win/ui_loop.h"

namespace lw::os {
namespace {

class WinEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) override { return real_env(name); }
};

class WinBackend : public Backend {
 public:
  Os& os() override { return os_; }

 private:
  win::WinClock clock_;
  WinEnvironment env_;
  win::WinProcesses processes_;
  win::MutexInstance instance_;
  win::WindowLoop ui_;
  std::unique_ptr<Power> power_ = win::make_win_power();
  std::unique_ptr<Registry> registry_ = win::make_win_registry();
  std::unique_ptr<Notifier> notifier_ = win::make_win_notifier();
  std::unique_ptr<TaskScheduler> scheduler_ = make_native_scheduler();
  Os os_{clock_, env_, processes_, instance_, ui_, *power_, *registry_, *notifier_, *scheduler_};
};

}  // namespace

std::unique_ptr<Backend> make_native_backend() { return std::make_unique<WinBackend>(); }

std::unique_ptr<Processes> make_native_processes() { return std::make_unique<win::WinProcesses>(); }

}  // namespace lw::os
