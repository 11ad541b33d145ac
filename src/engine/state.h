// The engine thread's one record. Only the engine thread reads or writes it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/toast.h"
#include "engine/battery.h"
#include "engine/check_in.h"
#include "engine/clock_jump.h"
#include "engine/decision.h"
#include "engine/holds.h"
#include "engine/model.h"
#include "engine/sessions.h"
#include "power/control.h"
#include "power/restore.h"
#include "power/wake_timer.h"
#include "procs/agent_events.h"
#include "procs/agents.h"
#include "procs/suggestions.h"
#include "remote/pairing.h"
#include "settings/config.h"
#include "settings/save_failures.h"
#include "settings/store.h"
#include "throttle/touched.h"

namespace lw {

struct EngineState {
  std::filesystem::path data_dir;

  // settings: the live Config and when config.json was last seen changed
  Config config;
  ConfigStamp config_stamp;

  // processes: the latest snapshot, the agent watch built from it, and the busy apps
  // offered in the menu for watching
  Snapshot snapshot;
  AgentWatch agent_watch;
  // What detection is told each tick, kept so its home folder is not built afresh.
  DetectContext detect_context;
  AgentsHome agents_home;
  std::vector<WatchSuggestion> watch_suggestions;

  // lid: from the system at start-up; changes only in the tick.
  bool has_lid = false;
  bool lid_closed = false;

  // power control: the request and capabilities, and the restore record
  PowerControl power;
  Restore restore;
  // restore.json as last looked at: when some of it could not be read, it is kept (and
  // what it names joins the record once it can be read).
  RecordDisk restore_disk;
  // What the menu says while a record of what to put back could not be read in full,
  // and the records as they were when it was last worked out.
  std::optional<std::string> kept_records_warning;
  std::pair<RecordDisk, RecordDisk> kept_records_seen;
  // The put-back message shown until a later attempt succeeds.
  std::optional<std::string> put_back_warning;

  // apps slowed or paused while the lid is shut, in the order they were touched
  std::vector<Touched> touched;
  // the session is about to end: the apps went back and none is touched again
  bool session_ending = false;

  // keep-awake state
  bool keeping_awake = false;
  std::optional<std::string> awake_reason;
  std::optional<std::string> blocked_by;
  std::optional<std::string> setup_error;

  // battery: absent until read; the draw learned with the lid open and closed
  std::optional<BatteryReading> battery;
  LearnedDraw learned;

  // heat: 0 no reading, 1 normal, 2 warm, 3 hot; the warm timer runs with the lid closed
  int heat_level = 0;
  std::vector<int> heat_readings;
  // The tick's reading without the best-efficiency mode's allowance, and since when it has
  // read normal while the heat guard forces max battery (none: not normal, or not forced).
  int heat_plain_reading = 0;
  std::optional<std::int64_t> heat_normal_since;
  bool warm_timer_armed = false;
  std::int64_t warm_since = 0;

  // holds, oldest first
  std::vector<Hold> holds;

  // the closed-lid session in progress, and the history from stats.json
  std::optional<SessionInProgress> session;
  Stats stats;

  // agents as the decision remembers them across ticks
  std::optional<AgentMark> last_busy_agent;
  std::optional<AgentMark> last_seen_agent;
  struct BusyRecord {
    std::string key;
    std::string name;
    std::uint64_t since = 0;
    std::uint64_t last_active = 0;
  };
  std::vector<BusyRecord> busy_records;
  // hook events: the valid ones read at the last tick, and the approval requests already
  // announced ("key@at")
  std::vector<AgentEvent> agent_events;
  std::set<std::string> notified_waits;
  AgentEventReader event_reader;

  // Approve everything as the menu shows it: read again after each change and each check,
  // not on every pass
  bool approve_on = false;
  std::optional<std::string> approve_status;
  bool approve_confirm_pending = false;
  // The journal's time and size when the view was last read from it (none: missing).
  std::optional<os::FileStamp> approve_journal_stamp;

  // phone control as the menu shows it: the phones and the switch as remote.json held them
  // after the last phone operation, and the listener's last problem
  std::vector<PhoneRow> phones;
  bool phone_control_on = false;
  std::optional<std::string> relay_status;
  // The pairing page on disk, while it is there.
  std::optional<remote::ShownPage> pairing_page;

  // the resume timer armed before sleep, and the phone check-in after a wake
  WakeTimer wake_timer;
  CheckIn check_in;

  // re-sleep attempts after the laptop failed to sleep with the lid closed
  int resleep_attempts = 0;

  // latches
  bool battery_floor_latch = false;
  bool battery_floor_override = false;
  bool snoozed = false;
  bool heat_throttling_applied = false;
  bool put_back_pending = false;
  bool watchdog_install_attempted = false;

  // toasts waiting to be shown after the next tick
  std::vector<Toast> toasts;

  // warnings, shown in this order: lid action, saving files, watchdog, battery
  std::optional<std::string> lid_action_warning;
  SaveFailures save_failures;
  std::optional<std::string> watchdog_warning;
  // Part of the disk reserve is given up (settings/reserve.h).
  std::optional<std::string> reserve_warning;
  std::optional<std::string> battery_warning;

  // counters
  std::uint64_t tick_count = 0;
  std::optional<std::int64_t> last_tick_unix;
  std::uint64_t wake_count = 0;
  // Set by tick step 1 for the later steps of the same tick.
  bool woke_this_tick = false;

  // loop timing (monotonic milliseconds)
  std::int64_t last_tick_monotonic_ms = 0;
  // The last pass left requests in the folder for the next one.
  bool requests_left = false;
  // Both clocks at the last tick, to tell a wall clock that was set from time passing.
  std::optional<ClockReading> clock_reading;
};

}  // namespace lw
