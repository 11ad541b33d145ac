// Power management on Linux: keeping awake and the lid-close action through one logind
// inhibitor lock, sleep through logind, the lid switch, the battery, the processors'
// frequency limits, the wake timer where the process may set one, and the session's end.
//
// The seam is shaped like the Windows power calls. logind stands behind them this way:
// the keep-awake request is the lock's "sleep", and the lid-close action of one pretend
// power plan is what logind does with the lid: "do nothing" (0) while the lock also holds
// "handle-lid-switch", otherwise what logind's HandleLidSwitch says. So the decisions
// above the seam (record first, put back only what is still ours) stay one set.
#include <fcntl.h>
#include <glob.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "os/linux/battery.h"
#include "os/linux/displays.h"
#include "os/linux/inhibitor.h"
#include "os/linux/power.h"
#include "os/linux/system_bus.h"
#include "os/os.h"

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

// The pretend plan, and the Windows identities of the lid-close action that the portable
// code reads and writes through it.
constexpr Guid kLogindPlan = {0x6c, 0x6f, 0x67, 0x69, 0x6e, 0x64, 0x4c, 0x69, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr Guid kLidSubgroup = {0x4f, 0x97, 0x1e, 0x89, 0xee, 0xbd, 0x44, 0x55, 0xa8, 0xde, 0x9e, 0x59, 0x04, 0x0e, 0x73, 0x47};
constexpr Guid kLidSetting = {0x5c, 0xa8, 0x33, 0x67, 0x6e, 0x45, 0x45, 0x9f, 0xa2, 0x7b, 0x47, 0x6b, 0x1d, 0x01, 0xc9, 0x36};

// The overlays the portable code asks for: Windows' best efficiency, and none.
constexpr Guid kBestEfficiency = {0x96, 0x1c, 0xc7, 0x77, 0x25, 0x47, 0x4f, 0x9d, 0x81, 0x74, 0x7d, 0x86, 0x18, 0x1b, 0x8a, 0x7a};
constexpr Guid kNoOverlay = {};

// logind's HandleLidSwitch as the Windows lid-close action numbers it: 0 do nothing,
// 1 sleep, 2 hibernate, 3 shut down. Locking the screen leaves the machine running.
std::uint32_t lid_action_number(const std::string& action) {
  if (action == "ignore" || action == "lock") return 0;
  if (action == "hibernate") return 2;
  if (action == "poweroff" || action == "halt" || action == "reboot" || action == "kexec") return 3;
  return 1;  // suspend, hybrid-sleep, suspend-then-hibernate, sleep, and anything new
}

class LinuxPower : public Power {
 public:
  LinuxPower(const std::string& sysfs_root, std::chrono::milliseconds processors_again_after)
      : sysfs_root_(sysfs_root), sysfs_(sysfs_root, processors_again_after) {}
  LinuxPower(const LinuxPower&) = delete;
  LinuxPower& operator=(const LinuxPower&) = delete;
  ~LinuxPower() override {
    // The lid watcher reads through bus_: it must be over before the members go.
    {
      const std::lock_guard<std::mutex> guard(stop_mutex_);
      stopping_ = true;
    }
    stop_wake_.notify_all();
    if (lid_thread_.joinable()) lid_thread_.join();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  void start_power_window(std::atomic<std::uint8_t>& lid_open_flag,
                          std::function<void(SessionEnd)> on_session_end) override {
    if (started_) return;
    started_ = true;
    // The session's end: logind announces the shutdown before it happens. UPower says when
    // its battery figures change, so the engine's tick reads them only then.
    std::thread([news = battery_news_, on_session_end = std::move(on_session_end)] {
      set_thread_name("lidwarden-logind");
      linux_bus::SystemSignals signals;
      for (;;) {
        auto event = signals.wait(60'000);
        if (!event) {
          // Changes are not heard now: the tick asks UPower each time until they are.
          news->heard.store(false);
          news->stale.store(true);
          std::this_thread::sleep_for(std::chrono::seconds(30));  // no bus: look again later
          continue;
        }
        if (!news->heard.exchange(true)) news->stale.store(true);  // what changed before we listened
        const auto& heard = event.value();
        if (!heard) continue;
        if (heard->signal == linux_bus::SystemSignal::battery_changed) {
          news->stale.store(true);
        } else if (heard->signal == linux_bus::SystemSignal::prepare_for_shutdown && on_session_end) {
          // logind asks nobody: the apps go back first, then the power settings. A shutdown
          // called off is announced with false.
          if (heard->starting) {
            on_session_end(SessionEnd::kQuery);
            on_session_end(SessionEnd::kEnded);
          } else {
            on_session_end(SessionEnd::kCancelled);
          }
        }
      }
    }).detach();
    if (!read_lid_open() && !bus_.lid_closed()) return;  // no lid to watch
    lid_thread_ = std::thread([this, &lid_open_flag] {
      set_thread_name("lidwarden-power");
      std::unique_lock<std::mutex> guard(stop_mutex_);
      while (!stopping_) {
        guard.unlock();
        if (auto open = lid_open()) lid_open_flag.store(*open ? 1 : 0);
        guard.lock();
        stop_wake_.wait_for(guard, std::chrono::seconds(1), [this] { return stopping_; });
      }
    });
  }
  std::optional<PowerCapabilities> capabilities() override {
    return PowerCapabilities{read_lid_open().has_value() || bus_.lid_closed().ok(), false};
  }

  // The request: one per keep-awake, and the lock's "sleep" while it is set.
  std::uintptr_t create_request(const std::string& reason) override {
    why_ = reason;
    return 1;
  }
  bool set_request(std::uintptr_t, PowerRequestKind kind) override {
    const std::lock_guard<std::mutex> guard(lock_mutex_);
    InhibitWants wants = inhibitor_.held();
    if (kind == PowerRequestKind::kSystemRequired) wants.sleep = true;
    if (kind == PowerRequestKind::kDisplayRequired) wants.idle = true;
    return apply(wants);
  }
  void close_request(std::uintptr_t) override {
    const std::lock_guard<std::mutex> guard(lock_mutex_);
    InhibitWants wants = inhibitor_.held();
    wants.sleep = false;
    wants.idle = false;
    (void)apply(wants);
  }
  std::uint32_t set_execution_state(std::uint32_t) override { return 0; }
  std::string keep_awake_refused_text() override {
    const std::lock_guard<std::mutex> guard(lock_mutex_);
    // The bus layer's sentence says what went wrong: "logind refused the lock: …",
    // "cannot reach the system bus (…)".
    std::string text = refusal_.empty() ? std::string("logind did not answer") : refusal_;
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text + ", so Lidwarden can't hold the laptop awake";
  }

  // One pretend plan whose only setting is the lid-close action.
  std::optional<Guid> active_scheme() override { return kLogindPlan; }
  std::optional<std::uint32_t> read_value(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                          bool) override {
    if (scheme != kLogindPlan || subgroup != kLidSubgroup || setting != kLidSetting) return std::nullopt;
    {
      const std::lock_guard<std::mutex> guard(lock_mutex_);
      if (inhibitor_.held().lid) return 0;
    }
    auto action = bus_.handle_lid_switch();
    if (!action) return std::nullopt;
    return lid_action_number(action.value());
  }
  bool write_value(const Guid& scheme, const Guid& subgroup, const Guid& setting, bool ac,
                   std::uint32_t value) override {
    if (scheme != kLogindPlan || subgroup != kLidSubgroup || setting != kLidSetting) return false;
    const std::lock_guard<std::mutex> guard(lock_mutex_);
    (ac ? lid_nothing_ac_ : lid_nothing_dc_) = value == 0;
    InhibitWants wants = inhibitor_.held();
    wants.lid = lid_nothing_ac_ || lid_nothing_dc_;
    return apply(wants);
  }
  bool set_active_scheme(const Guid& scheme) override { return scheme == kLogindPlan; }
  // Power saver is power-profiles-daemon's "power-saver" profile, held rather than set: the
  // daemon hands the person's own choice back when the hold is released, or when this
  // process dies, so a crash leaves nothing to put back.
  bool overlay_supported() override { return bus_.active_profile().ok(); }
  std::optional<Guid> actual_overlay() override {
    if (profile_hold_) return kBestEfficiency;
    auto profile = bus_.active_profile();
    if (!profile) return std::nullopt;
    return profile.value() == "power-saver" ? kBestEfficiency : kNoOverlay;
  }
  bool set_active_overlay(const Guid& overlay) override {
    if (overlay == kBestEfficiency) {
      if (profile_hold_) return true;
      auto cookie = bus_.hold_profile("power-saver", "The lid is closed", "Lidwarden");
      if (!cookie) return false;
      profile_hold_ = cookie.value();
      return true;
    }
    if (!profile_hold_) return true;
    if (bus_.release_profile(*profile_hold_)) return false;
    profile_hold_.reset();
    return true;
  }
  std::optional<bool> external_display_active() override {
    return linux_sysfs::external_display_connected(sysfs_root_);
  }

  // logind decides whether the machine may sleep now; "challenge" would need a password
  // nobody is there to type.
  bool suspend(bool hibernate) override {
    auto can = hibernate ? bus_.can_hibernate() : bus_.can_suspend();
    if (!can || can.value() != "yes") return false;
    return !(hibernate ? bus_.hibernate(false) : bus_.suspend(false));
  }

  // The session this program runs in (or, started outside one, its user's graphical
  // session): logind lets a session's own user lock it, and the desktop's screen locker
  // does the locking when logind tells it to.
  bool lock_session() override { return !bus_.lock_own_session(); }

  // An alarm timer wakes the machine from suspend; making one needs CAP_WAKE_ALARM, and
  // without it the timer simply does not count as armed.
  // Both alarm clocks count time asleep, so a due time given as a Windows file time is
  // simply turned into the seconds from now.
  bool set_wake_timer(std::int64_t due) override {
    if (wake_fd_ < 0) wake_fd_ = ::timerfd_create(CLOCK_BOOTTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK);
    if (wake_fd_ < 0) wake_fd_ = ::timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK);
    if (wake_fd_ < 0) return false;
    std::int64_t seconds = -due / 10'000'000;
    if (due > 0) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      seconds = (due - static_cast<std::int64_t>(kUnixEpochAsFileTime)) / 10'000'000 - now;
    }
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(seconds > 0 ? seconds : 1);
    return ::timerfd_settime(wake_fd_, 0, &when, nullptr) == 0;
  }

  void cancel_wake_timer() override {
    if (wake_fd_ < 0) return;
    const itimerspec off{};
    (void)::timerfd_settime(wake_fd_, 0, &off, nullptr);
  }

  // UPower's display device where it knows a battery (it sums several up the way the
  // desktop shows them), else the kernel's own figures.
  std::optional<PowerStatus> power_status() override {
    const auto* b = upower_battery();
    if (b == nullptr) return sysfs_.power_status();
    PowerStatus status;
    status.ac_line_status = b->on_battery ? 0 : 1;
    status.battery_flag = b->state == kUpowerCharging ? 8 : 0;
    status.battery_life_percent = static_cast<std::uint8_t>(std::lround(b->percentage));
    return status;
  }
  std::optional<BatteryState> battery_state() override {
    const auto* b = upower_battery();
    if (b == nullptr) return sysfs_.battery_state();
    BatteryState state;
    state.present = true;
    state.charging = b->state == kUpowerCharging;
    state.max_capacity_mwh = milliwatts(b->energy_full_wh);
    state.remaining_mwh = milliwatts(b->energy_wh);
    const bool discharging = b->state == kUpowerDischarging || b->state == kUpowerEmpty || b->state == kUpowerPendingDischarge;
    const auto rate = static_cast<std::int32_t>(std::min<std::uint32_t>(milliwatts(b->energy_rate_w), 0x7fffffff));
    if (discharging) {
      // UPower gives 0 when it cannot tell the rate.
      state.rate_mw = rate > 0 ? -rate : std::numeric_limits<std::int32_t>::min();
    } else {
      state.rate_mw = state.charging ? rate : 0;
    }
    return state;
  }
  std::optional<std::vector<ProcessorFrequency>> processor_frequencies() override {
    return sysfs_.processor_frequencies();
  }

 private:
  using InhibitWants = linux_bus::InhibitWants;

  // With lock_mutex_ held: the engine and, at the session's end, the logind thread both
  // change the lock.
  bool apply(const InhibitWants& wants) {
    if (auto refused = inhibitor_.hold(wants, why_.empty() ? "Lidwarden" : why_)) {
      refusal_ = *refused;
      return false;
    }
    return true;
  }
  // The ACPI button where the kernel shows one, else logind's view.
  std::optional<bool> lid_open() {
    if (auto open = read_lid_open()) return open;
    auto closed = bus_.lid_closed();
    if (!closed) return std::nullopt;
    return !closed.value();
  }

  static constexpr std::uint32_t kUpowerBattery = 2;
  static constexpr std::uint32_t kUpowerCharging = 1;
  static constexpr std::uint32_t kUpowerDischarging = 2;
  static constexpr std::uint32_t kUpowerEmpty = 3;
  static constexpr std::uint32_t kUpowerPendingDischarge = 6;

  static std::uint32_t milliwatts(double watts) {
    return static_cast<std::uint32_t>(std::min(watts * 1000.0 + 0.5, 4294967295.0));
  }

  // Engine thread: UPower's reading, asked again only after it announced a change, or at
  // every call while its announcements are not heard. Without UPower, or without a
  // battery it knows, nothing, and UPower is asked again a minute later.
  const linux_bus::UpowerBattery* upower_battery() {
    const auto now = std::chrono::steady_clock::now();
    if (battery_news_->stale.load() && now >= battery_next_ask_) {
      battery_news_->stale.store(!battery_news_->heard.load());
      auto read = bus_.display_battery();
      if (read && read.value().type == kUpowerBattery && read.value().present) {
        battery_ = read.value();
      } else {
        battery_.reset();
        battery_news_->stale.store(true);
        battery_next_ask_ = now + std::chrono::minutes(1);
      }
    }
    return battery_ ? &*battery_ : nullptr;
  }

  bool started_ = false;
  int wake_fd_ = -1;  // made on first use and kept
  std::optional<linux_bus::UpowerBattery> battery_;
  std::chrono::steady_clock::time_point battery_next_ask_{};
  // Shared with the signal thread, which may outlive this object.
  struct BatteryNews {
    std::atomic<bool> stale{true};   // UPower's figures may have changed since they were read
    std::atomic<bool> heard{false};  // its announcements reach us
  };
  std::shared_ptr<BatteryNews> battery_news_ = std::make_shared<BatteryNews>();
  const std::string sysfs_root_;
  const linux_sysfs::SysfsPower sysfs_;
  linux_bus::SystemBus bus_;
  std::mutex stop_mutex_;
  std::condition_variable stop_wake_;
  bool stopping_ = false;
  std::thread lid_thread_;
  std::mutex lock_mutex_;
  linux_bus::Inhibitor inhibitor_{bus_};
  std::string why_;
  std::string refusal_;
  bool lid_nothing_ac_ = false;
  bool lid_nothing_dc_ = false;
  std::optional<std::uint32_t> profile_hold_;  // the cookie of our power-saver hold
};

}  // namespace

std::unique_ptr<Power> make_linux_power(const std::string& sysfs_root,
                                        std::chrono::milliseconds processors_again_after) {
  return std::make_unique<LinuxPower>(sysfs_root, processors_again_after);
}

}  // namespace lw::os
