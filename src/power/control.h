// The program's grip on power management: the keep-awake request, the lid-close action
// ("Do nothing" while it keeps the laptop awake), idle timeouts on Modern Standby, and
// low-power mode while the lid is shut. Every change is recorded in the restore record
// before it is made; every operation returns nothing or one sentence for the person.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "log/event_log.h"
#include "settings/reserve.h"
#include "os/power.h"
#include "power/restore.h"

namespace lw {

struct PowerControl {
  std::string reason;            // "Lidwarden: " + reason, while the request exists
  std::uintptr_t request = 0;    // power-request handle while held
  bool has_lid = false;
  bool modern_standby = false;
  bool lid_was_do_nothing = false;
  bool execution_state_set = false;

  bool held() const { return request != 0 || execution_state_set; }
};

// What the operations work on: the machine's power calls and the folder of restore.json,
// with what the owner last saw of the file (without it, each save looks at the file), and
// the log that hears every setting changed and put back (none: nothing is logged).
struct PowerContext {
  os::Power& power;
  std::filesystem::path dir;
  RecordDisk* disk = nullptr;
  EventLog* log = nullptr;
  // Given up in part when the disk is full and the record cannot be saved otherwise.
  DiskReserve* reserve = nullptr;
};

// Every change is written down before it is made, into the record as the owner knows it.
std::optional<std::string> save_record(PowerContext& ctx, const Restore& record);

// Capabilities read afresh (both false when they cannot be read).
PowerControl power_setup(os::Power& power);

std::optional<std::string> start_keep_awake(PowerContext& ctx, PowerControl& control, std::string_view reason,
                                            Restore& record);
void release_keep_awake(os::Power& power, PowerControl& control, EventLog* log = nullptr);
std::optional<std::string> set_lid_do_nothing(PowerContext& ctx, const os::Guid& plan, Restore& record,
                                              bool primary);
std::optional<std::string> lid_guard_check(PowerContext& ctx, PowerControl& control, Restore& record);
void set_low_power(PowerContext& ctx, bool on, Restore& record);

// Put-backs.
std::optional<std::string> restore_power(PowerContext& ctx, PowerControl& control, Restore& record);
void restore_all(PowerContext& ctx, PowerControl& control, Restore& record);
// At the end of the session, from restore.json alone.
void session_end_restore(os::Power& power, const std::filesystem::path& dir, EventLog* log = nullptr);

// True when the record still holds something low-power mode changed (or another
// platform's entries), so the periodic retry has something to do.
bool low_power_recorded(const Restore& record);

}  // namespace lw
