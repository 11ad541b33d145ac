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

// The performance counters that tell how hot the laptop runs, read together every tick:
// "\Processor Information(_Total)\% Performance Limit" (the share of its maximum the
// firmware lets the processor run at now; 100 is no limit) and "\Thermal Zone
// Information(*)\Temperature" (one value in kelvin per thermal zone the firmware offers).
// Each is nothing where the counter is missing or gave no valid value.
struct HeatCounters {
  std::optional<double> performance_limit_percent;
  std::optional<std::vector<double>> zone_kelvin;
};

// Kinds of power request, as PowerSetRequest names them.
enum class PowerRequestKind { kDisplayRequired = 0, kSystemRequired = 1, kAwayModeRequired = 2, kExecutionRequired = 3 };

// Bits of the execution state, as SetThreadExecutionState takes them.
inline constexpr std::uint32_t kEsSystemRequired = 0x00000001;
inline constexpr std::uint32_t kEsDisplayRequired = 0x00000002;
inline constexpr std::uint32_t kEsContinuous = 0x80000000;

// What the power window hears of the session's end, in the order it comes. Every stage is
// told on the power window's thread, and the window waits for each to return: the system
// goes on only once it has.
enum class SessionEnd : std::uint8_t {
  // The system asks whether the session may end (WM_QUERYENDSESSION; logind's
  // PrepareForShutdown). The other apps are asked after this program, so the ones it
  // paused must run again by now: a suspended app cannot answer.
  kQuery,
  // The session really ends (WM_ENDSESSION with TRUE): the process may be ended as soon as
  // this returns.
  kEnded,
  // Another program or the person stopped the end (WM_ENDSESSION with FALSE; logind's
  // PrepareForShutdown(false)): everything goes on.
  kCancelled,
  // Not the session: the Restart Manager asks this program to close (an installer replaces
  // its files, WM_ENDSESSION with ENDSESSION_CLOSEAPP).
  kCloseApp,
};

// Calls of the engine thread, the watchdog, and (at session end) the power thread.
class Power {
 public:
  virtual ~Power() = default;

  // Starts the thread that owns the hidden power window, once per process; later calls do
  // nothing. The window stores lid-switch reports into `lid_open_flag` (1 open, 0 closed;
  // it starts at 0xFF, which counts as open) and tells `on_session_end` each stage of the
  // session's end.
  virtual void start_power_window(std::atomic<std::uint8_t>& lid_open_flag,
                                  std::function<void(SessionEnd)> on_session_end) = 0;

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
  // Windows keeps one power mode for the charger (AC) and one for the battery (DC), and the
  // two calls above act on the one of the power source in force; false where one mode
  // serves both. Windows 11 also reads and writes each by name (the user-configured AC and
  // DC power modes); `source_overlay_supported` is false where those calls are missing.
  virtual bool overlay_per_source() { return false; }
  virtual bool source_overlay_supported() { return false; }
  virtual std::optional<Guid> source_overlay(bool ac) {
    (void)ac;
    return std::nullopt;
  }
  virtual bool set_source_overlay(bool ac, const Guid& overlay) {
    (void)ac;
    (void)overlay;
    return false;
  }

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

  // Locks the person's session, as Windows key + L does (LockWorkStation; logind's
  // Session.Lock for this program's own session). True when the lock was started; it
  // takes effect a moment later.
  virtual bool lock_session() { return false; }

  // The timer that wakes the machine from sleep, with its due time as SetWaitableTimer
  // takes it: positive, an absolute UTC time as a Windows file time; negative, a relative
  // time in 100-nanosecond units, which since Windows 8 counts only time awake and so never
  // ends a sleep. It replaces a timer set before; true only when it is set and the platform
  // can wake for it. Cancelling an unset timer does nothing.
  virtual bool set_wake_timer(std::int64_t due) {
    (void)due;
    return false;
  }
  virtual void cancel_wake_timer() {}

  // Battery and processors, read every tick; nothing when a query fails.
  virtual std::optional<PowerStatus> power_status() { return std::nullopt; }
  virtual std::optional<BatteryState> battery_state() { return std::nullopt; }
  virtual std::optional<std::vector<ProcessorFrequency>> processor_frequencies() { return std::nullopt; }
  virtual HeatCounters heat_counters() { return {}; }
  // The same into `out`, reusing the room it has (read at every tick).
  virtual void heat_counters_into(HeatCounters& out) { out = heat_counters(); }
  // The same into `out`, in the room it has; false (and `out` undefined) when the query
  // fails.
  virtual bool processor_frequencies_into(std::vector<ProcessorFrequency>& out) {
    auto found = processor_frequencies();
    if (found) out = std::move(*found);
    return found.has_value();
  }
};

}  // namespace lw::os
