// The real Linux machine behind the Os seam.
#include <time.h>
#include <unistd.h>

#include "os/linux/desktop.h"
#include "os/linux/power.h"
#include "os/linux/proc_stat.h"
#include "os/linux/self_start.h"
#include "os/linux/snapshot.h"
#include "os/linux/sni_tray.h"
#include "os/os.h"

namespace lw::os {
namespace {

class LinuxClock : public Clock {
 public:
  std::int64_t unix_seconds() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // The boot-time clock goes on while the laptop sleeps, as Windows' tick count does: a
  // gap in it is time that really passed, and only a wall clock that moved differently
  // was set.
  std::int64_t monotonic_ms() override {
    timespec now{};
    (void)::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  }
};

class LinuxEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) override { return real_env(name); }
  bool get_into(const std::string& name, std::string& value) override { return real_env_into(name, value); }
};

// One instance per user: a lock held for the process's life in the user's runtime
// directory (or, without one, the data directory).
class LinuxSingleInstance : public SingleInstance {
 public:
  explicit LinuxSingleInstance(Environment& env) : env_(env) {}
  bool acquire(const std::filesystem::path& data_dir) override {
    std::filesystem::path dir = data_dir;
    if (auto runtime = env_.get("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) dir = *runtime;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    lock_ = try_lock_file(dir / "lidwarden-tray.lock");
    return lock_ != nullptr;
  }

 private:
  Environment& env_;
  std::unique_ptr<FileLock> lock_;
};

class LinuxBackend : public Backend {
 public:
  Os& os() override { return os_; }

 private:
  LinuxClock clock_;
  LinuxEnvironment env_;
  std::unique_ptr<Processes> processes_ = make_native_processes();
  LinuxSingleInstance instance_{env_};
  // The desktop's tray when it has one; headless (events still flow) when it has not.
  SniLoop ui_;
  std::unique_ptr<Power> power_ = make_linux_power();
  std::unique_ptr<Registry> registry_ = linux_start::make_autostart_registry(env_);
  std::unique_ptr<Notifier> notifier_ = make_linux_notifier();
  std::unique_ptr<TaskScheduler> scheduler_ = linux_start::make_systemd_scheduler(env_);
  Os os_{clock_, env_, *processes_, instance_, ui_, *power_, *registry_, *notifier_, *scheduler_};
};

}  // namespace

std::unique_ptr<Backend> make_native_backend() { return std::make_unique<LinuxBackend>(); }

}  // namespace lw::os
