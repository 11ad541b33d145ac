// The power interface of the seam, shaped like the Windows power calls: keep-awake
// requests, power-plan values, capabilities and the power-mode overlay. The decisions
// (what to record first, what to put back, which message to return) live above it in
// src/power and are written once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lw::os {

// A GUID as its 16 bytes in text order (the 8-4-4-4-12 digits read as one big-endian
// number), so equal texts are equal values whatever the platform's own layout.
using Guid = std::array<std::uint8_t, 16>;

struct PowerCapabilities {
  bool lid_present = false;
  bool modern_standby = false;  // AoAc: the machine uses Modern Standby
};

// GetSystemPowerStatus: the AC line (0 off, 1 on, 255 unknown), the battery flag (128: no
// system battery, 255 unknown) and the remaining-life percent (255 unknown).
struct PowerStatus {
  std::uint8_t ac_line_status = 255;
  std::uint8_t battery_flag = 255;
  std::uint8_t battery_life_percent = 255;
};

// The battery state query (SYSTEM_BATTERY_STATE): capacities in mWh, the rate in mW,
// negative while discharging. 0x80000000 as a rate means the rate is unknown.
struct BatteryState {
  bool present = false;
  bool charging = false;
  std::uint32_t max_capacity_mwh = 0;
  std::uint32_t remaining_mwh = 0;
  std::int32_t rate_mw = 0;
};

// One logical processor's power information: its maximum frequency and the limit the
// firmware currently allows (lowered when the laptop runs hot).
struct ProcessorFrequency {
  std::uint32_t max_mhz = 0;
  std::uint32_t limit_mhz = 0;
};

// Kinds of power request, as PowerSetRequest names them.
enum class PowerRequestKind { kDisplayRequired = 0, kSystemRequired = 1, kAwayModeRequired = 2, kExecutionRequired = 3 };

// Bits of the execution state, as SetThreadExecutionState takes them.
inline constexpr std::uint32_t kEsSystemRequired = 0x00000001;
inline constexpr std::uint32_t kEsDisplayRequired = 0x00000002;
inline constexpr std::uint32_t kEsContinuous = 0x80000000;

// Calls of the engine thread, the watchdog, and (at session end) the power thread.
class Power {
 public:
  virtual ~Power() = default;

  // Starts the thread that owns the hidden power window, once per process; later calls do
  // nothing. The window stores lid-switch reports into `lid_open_flag` (1 open, 0 closed;
  // it starts at 0xFF, which counts as open) and runs `on_session_end` when the session
  // really ends.
  virtual void start_power_window(std::atomic<std::uint8_t>& lid_open_flag, std::function<void()> on_session_end) = 0;

  // Nothing when the capabilities cannot be read.
  virtual std::optional<PowerCapabilities> capabilities() = 0;

  // Power requests. A handle of 0 means the request could not be made.
  virtual std::uintptr_t create_request(const std::string& reason_utf8) = 0;
  virtual bool set_request(std::uintptr_t request, PowerRequestKind kind) = 0;
  virtual void close_request(std::uintptr_t request) = 0;
  // SetThreadExecutionState on the calling thread: the previous state, 0 on failure.
  virtual std::uint32_t set_execution_state(std::uint32_t flags) = 0;
  // What to tell the person when neither a request nor the execution state was granted.
  virtual std::string keep_awake_refused_text() { return "Windows refused Lidwarden's request to stay awake"; }

  // Power plans; reads give nothing on failure, writes return success.
  virtual std::optional<Guid> active_scheme() = 0;
  virtual std::optional<std::uint32_t> read_value(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                                  bool ac) = 0;
  virtual bool write_value(const Guid& scheme, const Guid& subgroup, const Guid& setting, bool ac,
                           std::uint32_t value) = 0;
  virtual bool set_active_scheme(const Guid& scheme) = 0;

  // The power-mode overlay; `overlay_supported` is false where the functions are missing.
  virtual bool overlay_supported() = 0;
  virtual std::optional<Guid> actual_overlay() = 0;
  virtual bool set_active_overlay(const Guid& overlay) = 0;

  // Whether an active display path drives an external output (anything but the built-in
  // panel: internal, LVDS, embedded DisplayPort, embedded UDI); false when only the panel
  // is active, nothing when the displays cannot be queried or no path is active.
  virtual std::optional<bool> external_display_active() = 0;

  // Sleep: SetSuspendState with the shutdown privilege enabled first (true when granted),
  // and the display-off message to the power window that lets a Modern Standby laptop
  // sleep (false when there is no window to post it to).
  virtual bool suspend(bool hibernate) {
    (void)hibernate;
    return false;
  }
  virtual bool display_off() { return false; }

  // A relative timer that wakes the machine from sleep after `seconds`, replacing one set
  // before; true only when it is set and the platform can wake for it. Cancelling an unset
  // timer does nothing.
  virtual bool set_wake_timer(std::int64_t seconds) {
    (void)seconds;
    return false;
  }
  virtual void cancel_wake_timer() {}

  // Battery and processors, read every tick; nothing when a query fails.
  virtual std::optional<PowerStatus> power_status() { return std::nullopt; }
  virtual std::optional<BatteryState> battery_state() { return std::nullopt; }
  virtual std::optional<std::vector<ProcessorFrequency>> processor_frequencies() { return std::nullopt; }
  // The same into `out`, in the room it has; false (and `out` undefined) when the query
  // fails.
  virtual bool processor_frequencies_into(std::vector<ProcessorFrequency>& out) {
    auto found = processor_frequencies();
    if (found) out = std::move(*found);
    return found.has_value();
  }
};

}  // namespace lw::os
