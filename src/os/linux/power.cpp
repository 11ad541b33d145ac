// Power management on Linux, so far: the capabilities and the lid switch where the system
// shows them, the battery, the processors' frequency limits, and the wake timer where the
// process may set one. Keeping the laptop awake and the lid-close action come later on
// Linux, so requests are refused with a sentence that says so.
#include <fcntl.h>
#include <glob.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "os/linux/battery.h"
#include "os/linux/power.h"

namespace lw::os {
namespace {

// "state:      open" from the ACPI lid button; nothing when there is none.
std::optional<bool> read_lid_open() {
  glob_t found{};
  std::optional<bool> open;
  if (::glob("/proc/acpi/button/lid/*/state", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    const int fd = ::open(found.gl_pathv[0], O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buffer[128];
      const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
      ::close(fd);
      if (n > 0) {
        buffer[n] = '\0';
        if (std::strstr(buffer, "closed") != nullptr) {
          open = false;
        } else if (std::strstr(buffer, "open") != nullptr) {
          open = true;
        }
      }
    }
  }
  ::globfree(&found);
  return open;
}

class LinuxPower : public Power {
 public:
  explicit LinuxPower(const std::string& sysfs_root) : sysfs_(sysfs_root) {}
  LinuxPower(const LinuxPower&) = delete;
  LinuxPower& operator=(const LinuxPower&) = delete;
  ~LinuxPower() override {
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  void start_power_window(std::atomic<std::uint8_t>& lid_open_flag, std::function<void()> on_session_end) override {
    if (started_) return;
    started_ = true;
    (void)on_session_end;  // session end arrives with the logind backend
    if (!read_lid_open()) return;  // no lid to watch
    std::thread([&lid_open_flag] {
      set_thread_name("lidwarden-power");
      for (;;) {
        if (auto open = read_lid_open()) lid_open_flag.store(*open ? 1 : 0);
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }).detach();
  }
  std::optional<PowerCapabilities> capabilities() override {
    return PowerCapabilities{read_lid_open().has_value(), false};
  }
  std::uintptr_t create_request(const std::string&) override { return 0; }
  bool set_request(std::uintptr_t, PowerRequestKind) override { return false; }
  void close_request(std::uintptr_t) override {}
  std::uint32_t set_execution_state(std::uint32_t) override { return 0; }
  std::string keep_awake_refused_text() override {
    return "Keeping the laptop awake isn't available on Linux yet, so Lidwarden can't hold it awake";
  }
  std::optional<Guid> active_scheme() override { return std::nullopt; }
  std::optional<std::uint32_t> read_value(const Guid&, const Guid&, const Guid&, bool) override { return std::nullopt; }
  bool write_value(const Guid&, const Guid&, const Guid&, bool, std::uint32_t) override { return false; }
  bool set_active_scheme(const Guid&) override { return false; }
  bool overlay_supported() override { return false; }
  std::optional<Guid> actual_overlay() override { return std::nullopt; }
  bool set_active_overlay(const Guid&) override { return false; }
  std::optional<bool> external_display_active() override { return std::nullopt; }

  // An alarm timer wakes the machine from suspend; making one needs CAP_WAKE_ALARM, and
  // without it the timer simply does not count as armed.
  bool set_wake_timer(std::int64_t seconds) override {
    if (wake_fd_ < 0) wake_fd_ = ::timerfd_create(CLOCK_BOOTTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK);
    if (wake_fd_ < 0) wake_fd_ = ::timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK);
    if (wake_fd_ < 0) return false;
    itimerspec due{};
    due.it_value.tv_sec = static_cast<time_t>(seconds > 0 ? seconds : 1);
    return ::timerfd_settime(wake_fd_, 0, &due, nullptr) == 0;
  }

  void cancel_wake_timer() override {
    if (wake_fd_ < 0) return;
    const itimerspec off{};
    (void)::timerfd_settime(wake_fd_, 0, &off, nullptr);
  }

  std::optional<PowerStatus> power_status() override { return sysfs_.power_status(); }
  std::optional<BatteryState> battery_state() override { return sysfs_.battery_state(); }
  std::optional<std::vector<ProcessorFrequency>> processor_frequencies() override {
    return sysfs_.processor_frequencies();
  }

 private:
  bool started_ = false;
  int wake_fd_ = -1;  // made on first use and kept
  const linux_sysfs::SysfsPower sysfs_;
};

}  // namespace

std::unique_ptr<Power> make_linux_power(const std::string& sysfs_root) {
  return std::make_unique<LinuxPower>(sysfs_root);
}

}  // namespace lw::os
