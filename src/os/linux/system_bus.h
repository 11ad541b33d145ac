// The system-bus services the Linux power backend relies on (logind, power-profiles-daemon,
// UPower), called through libdbus. Every call waits a bounded time and comes back with a
// value or a sentence for a person; nothing here throws or trusts the shape of an answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "os/linux/fd.h"

namespace lw::os::linux_bus {

// A service that does not answer costs the caller this much, never more.
inline constexpr int kCallTimeoutMs = 2000;

// A value, or why there is none (a sentence naming what was asked and what went wrong).
template <typename T>
class [[nodiscard]] Result {
 public:
  static Result success(T value) {
    Result result;
    result.value_.emplace(std::move(value));
    return result;
  }
  static Result failure(std::string error) {
    Result result;
    result.error_ = std::move(error);
    return result;
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  // Empty when ok().
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

// UPower's display device, the sum of every battery, as UPower gives it.
struct UpowerBattery {
  std::uint32_t type = 0;   // 2: a battery; 0 when UPower knows of none
  std::uint32_t state = 0;  // 1 charging, 2 discharging, 3 empty, 4 full, 5/6 pending charge/discharge
  bool present = false;
  bool on_battery = false;  // UPower's own OnBattery: no adapter feeds the machine
  double percentage = 0;
  double energy_wh = 0;
  double energy_full_wh = 0;
  double energy_rate_w = 0;  // 0 when unknown; never signed
  bool operator==(const UpowerBattery&) const = default;
};

// Where the system bus listens: `address` when given, else DBUS_SYSTEM_BUS_ADDRESS when set
// and not empty, else the standard socket. Read at each connection attempt.
std::string system_bus_address(const std::optional<std::string>& address);

// Calls on the system bus over one private connection, opened at the first call and opened
// again at the call after the bus went away. Any thread may call; calls take turns.
class SystemBus {
 public:
  explicit SystemBus(std::optional<std::string> address = std::nullopt, int timeout_ms = kCallTimeoutMs);
  ~SystemBus();
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  // ---- logind ----
  // The lock's descriptor: logind holds the lock until every copy of it is closed.
  Result<linux_fd::Fd> inhibit(const std::string& what, const std::string& who, const std::string& why,
                               const std::string& mode);
  // logind's own word: "yes", "no", "challenge" or "na".
  Result<std::string> can_suspend();
  Result<std::string> can_hibernate();
  // Empty on success, else the sentence.
  std::optional<std::string> suspend(bool interactive);
  std::optional<std::string> hibernate(bool interactive);
  Result<bool> lid_closed();
  Result<bool> lid_switch_ignore_inhibited();
  Result<std::string> handle_lid_switch();
  // Session.Lock on the caller's own session (logind's "auto" session: the caller's, or
  // when it runs outside any, its user's graphical one). Empty on success.
  std::optional<std::string> lock_own_session();

  // ---- power-profiles-daemon (under its current name, else its older one) ----
  Result<std::uint32_t> hold_profile(const std::string& profile, const std::string& reason,
                                     const std::string& application_id);
  std::optional<std::string> release_profile(std::uint32_t cookie);
  Result<std::string> active_profile();

  // ---- UPower: the display device sums up every battery ----
  // Its figures in one call, and whether the machine runs on battery in a second.
  Result<UpowerBattery> display_battery();

  class Link;

 private:
  std::unique_ptr<Link> link_;
};

// What logind announces before the machine sleeps or shuts down, and after it woke; and
// that UPower's battery figures changed (or UPower came or went), so they are read again.
enum class SystemSignal : std::uint8_t { prepare_for_sleep, prepare_for_shutdown, battery_changed };
struct SystemEvent {
  SystemSignal signal = SystemSignal::prepare_for_sleep;
  bool starting = false;  // true before, false once it is over (woken up); false for the battery
};

// The system services' announcements, on a connection of their own so a wait never holds
// up calls. One thread waits at a time; it stops by simply not calling again (waits are
// short).
class SystemSignals {
 public:
  explicit SystemSignals(std::optional<std::string> address = std::nullopt, int timeout_ms = kCallTimeoutMs);
  ~SystemSignals();
  SystemSignals(const SystemSignals&) = delete;
  SystemSignals& operator=(const SystemSignals&) = delete;

  // The next announcement within `wait_ms`, nothing when none came; an error when the bus
  // cannot be reached or went away (the next wait connects again). Announcements made
  // before the first wait connected are not heard.
  Result<std::optional<SystemEvent>> wait(int wait_ms);

 private:
  std::unique_ptr<SystemBus::Link> link_;
};

}  // namespace lw::os::linux_bus
