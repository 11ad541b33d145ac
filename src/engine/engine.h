// The engine: the one thread that owns EngineState and changes the machine's power
// behaviour. It handles one message at a time, serves the request folder, ticks every
// two seconds and publishes a fresh MenuModel after every pass that changed something.
//
// Tests drive it without threads: start_up(), run_pass(), tick() and quit() each do one
// thing and return.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "common/channel.h"
#include "engine/actions.h"
#include "engine/heat.h"
#include "engine/model.h"
#include "engine/state.h"
#include "log/event_log.h"
#include "procs/process_tree.h"
#include "remote/phone_alerts.h"
#include "remote/phone_control.h"
#include "os/os.h"
#include "os/power.h"
#include "power/markers.h"
#include "throttle/throttler.h"

namespace lw {

namespace approve {
class AutoApprove;
}

class Engine {
 public:
  Engine(os::Os& os, std::filesystem::path data_dir, Channel<EngineMessage>& inbox,
         Cell<MenuModel>& model_cell);
  ~Engine();

  // Start-up, in order, before the first pass.
  void start_up();

  // One pass of the loop: wait at most `wait` for a message, handle it, serve the request
  // folder, tick when due, publish when something happened. Returns true when a quit was
  // handled (the quit sequence has then run; the caller ends the process).
  bool run_pass(std::chrono::milliseconds wait);

  // One tick at `now_unix` over a snapshot taken just before it (the loop reads the clock
  // and takes the snapshot; tests pass any time).
  void tick(std::int64_t now_unix, Snapshot snapshot);
  void tick(std::int64_t now_unix);

  // The quit sequence; returns the exit code. Does not end the process.
  int quit();

  // The engine thread's whole life: start-up, passes until quit, then ends the process.
  [[noreturn]] void run_forever();

  // Queues a notification to be shown after the next tick.
  void queue_toast(std::string title, std::string body);

  // Commits a settings change (compare, save, follow-ups, evaluate). False when nothing
  // changed.
  bool update_config(const std::function<void(Config&)>& change);

  // The keep-awake decision, run after every change and at the end of every tick.
  void evaluate(std::int64_t now_unix);

  // Holds. add_hold returns the new hold or "process {} isn't running".
  std::variant<Hold, std::string> add_hold(const std::string& reason, std::optional<double> minutes,
                                           std::optional<std::uint32_t> pid);
  // Ends holds with this id (every hold without one); returns how many ended.
  std::size_t end_holds(const std::optional<std::string>& id);
  std::size_t end_holds_of_process(std::uint32_t pid);
  std::size_t end_hold_of_process(const std::string& id, std::uint32_t pid);

  // Always awake for `minutes` (capped at 7 days; 0 means one minute), or without an end.
  void always_awake(std::optional<std::uint32_t> minutes);
  // Ends holds and Always, sets the snoozed latch and evaluates.
  void sleep_now();

  // Starts keeping the laptop awake (request, lid-close action, record, hold marker).
  // Returns the person's sentence when that failed; the setup error holds it too.
  std::optional<std::string> begin_keep_awake(const std::string& reason, std::int64_t now_unix);
  // Stops keeping awake and puts the power settings back; a failed put-back is retried
  // every tick.
  void end_keep_awake();

  // Written by the power window's thread, read by the engine: 1 open, 0 closed, 0xFF no
  // report yet (counts as open).
  std::atomic<std::uint8_t>& lid_open_flag() { return lid_open_flag_; }

  os::Os& os() { return os_; }
  // The phone listener; tests give it their own HTTP clients before start-up.
  remote::PhoneControl& phone_control() { return phone_control_; }
  // The phone alerts sent after ticks; tests wait for them here.
  remote::AlertBatches& alert_batches() { return alert_batches_; }
  const EngineState& state() const { return state_; }
  // Saves the restore record, first taking in what a restore.json that could not be
  // read at start holds once it can be (engine_saves.cpp).
  void save_record();
  // The outcome of saving a data directory file, for the person to be told.
  void saved(const std::string& file, const std::optional<std::string>& error);
  EngineState& mutable_state() { return state_; }
  // lidwarden.log, for the steps that report what they changed.
  EventLog& log() { return log_; }
  // The power calls, restore.json's folder and the log, for the power operations.
  PowerContext power_context() {
    return PowerContext{os_.power, state_.data_dir, &state_.restore_disk, &log_, &reserve_};
  }

  static constexpr std::chrono::milliseconds kMaxWait{250};
  static constexpr std::int64_t kTickSpacingMs = 2000;
  static constexpr std::int64_t kSleepGapSeconds = 46;
  // How long the heat must read normal before the heat guard stops forcing max battery.
  static constexpr std::int64_t kHeatNormalSeconds = 300;

 private:
  void tick_steps(std::int64_t now_unix);
  void handle(const EngineMessage& message, bool& quit_requested);
  void handle_action(const UiAction& action);
  void after_tick();
  MenuModel build_model() const;
  void publish();
  void reload_settings();
  // A hand edit of config.json saved since our last look is taken in before our own save.
  void take_config_edit();
  void read_battery_and_learn();
  void read_lid(std::int64_t now_unix);
  std::optional<std::uint32_t> battery_percent() const;
  void start_closed_lid_session(std::int64_t now_unix);
  void end_closed_lid_session(std::int64_t now_unix);
  void retry_put_back();
  // Files whose last save failed are saved again at every tick (engine_saves.cpp).
  void save_again(std::int64_t now_unix);
  void note_heartbeat(const std::optional<std::string>& error);
  // While part of the reserve is given up: says so, and makes it whole once it can.
  void keep_reserve();
  // Records that could not be read in full, for the menu (engine_saves.cpp).
  void note_kept_records();
  void toggle_watched_app(const std::string& app);
  std::optional<std::string> decide_reason(std::uint64_t now);
  void track_agents(std::uint64_t now);
  // Removes the holds that match; with `why`, each one's end is logged with it.
  std::size_t remove_holds(const std::function<bool(const Hold&)>& match, const char* why = nullptr);
  void approve_action(const UiAction& action);
  void check_approve_end(std::int64_t now_unix);
  void refresh_approve_view();
  void follow_approve_journal();
  approve::AutoApprove& approver();
  // Phone alerts (engine_alerts.cpp).
  void phone_alert_action(const UiAction& action);
  void copy_to_phone_alerts();
  // App throttling (engine_throttle.cpp).
  Preset effective_preset() const;
  void apply_throttling();
  void refresh_throttling();
  void stop_throttling();
  void put_back_touched();
  void heat_throttling(std::int64_t now_unix);
  // Phone control (engine_phone.cpp).
  void start_phone_control();
  void phone_action(const UiAction& action);
  void refresh_phone_view(const remote::RemoteSettings& settings);
  void handle_phone(const EngineMessage& message);
  void answer_phone(const PhoneRequest& request);
  void restart_phone_after_wake();
  // The session's end and the lid's lock (session_end.cpp).
  void handle_session_end(const SessionEndMessage& message);
  void lock_on_lid_close();
  // The pairing page goes once opened, or after ten minutes.
  void check_pairing_page();

  class FollowUps;
  friend class FollowUps;
  class PhoneHost;
  friend class PhoneHost;

  os::Os& os_;
  Channel<EngineMessage>& inbox_;
  Cell<MenuModel>& model_cell_;
  // What the UI was last given: a pass that changes nothing it shows wakes nobody.
  std::optional<MenuModel> published_;
  EngineState state_;
  std::unique_ptr<approve::AutoApprove> approve_;
  std::unique_ptr<Throttler> throttler_;
  EventLog log_;
  // Space kept for a full disk (settings/reserve.h).
  DiskReserve reserve_;
  // What the log last said about the warnings and the keep-awake (engine_log.cpp).
  std::vector<std::optional<std::string>> logged_warnings_;
  void log_warnings();
  void log_settings_change(const Config& before, std::string_view how);
  std::unique_ptr<HeartbeatWriter> heartbeat_;
  std::filesystem::path agent_events_folder_;
  std::filesystem::path config_file_;
  std::filesystem::path restore_file_;
  // The processors' frequencies, read into the same room every tick.
  HeatRoom heat_room_;
  remote::PhoneControl phone_control_;
  remote::AlertBatches alert_batches_;
  std::atomic<std::uint8_t> lid_open_flag_{0xFF};
};

}  // namespace lw
