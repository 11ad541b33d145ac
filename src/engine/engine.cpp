#include "engine/engine.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "approve/approve.h"
#include "common/formats.h"
#include "common/json_file.h"
#include "engine/check_in.h"
#include "engine/commands/dispatch.h"
#include "engine/commands/queue.h"
#include "engine/heat.h"
#include "engine/model_fill.h"
#include "notify/toasts.h"
#include "os/desktop.h"
#include "power/guid.h"
#include "power/markers.h"
#include "power/sleep.h"
#include "power/watchdog_task.h"
#include "procs/agent_events.h"
#include "settings/store.h"

namespace lw {
namespace {

// Request and reply files are stamped by the file system, which keeps the real time even
// when the machine's clock is simulated and runs ahead: their ages are measured on the
// clock that stamped them.
std::int64_t file_clock_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// What a committed settings change asks of the rest of the engine.
class Engine::FollowUps : public ConfigFollowUps {
 public:
  explicit FollowUps(Engine& engine) : engine_(engine) {}
  void set_start_at_login(bool on) override {
    if (auto failure = lw::set_start_at_login(engine_.os_.registry, on)) engine_.queue_toast("Open at login", *failure);
  }
  bool awake_with_lid_closed() override {
    return engine_.state_.keeping_awake && engine_.state_.lid_closed;
  }
  void reapply_lid_measures() override { engine_.refresh_throttling(); }
  void evaluate() override { engine_.evaluate(engine_.os_.clock.unix_seconds()); }
  void saved(const std::string& file, const std::optional<std::string>& error) override { engine_.saved(file, error); }
  void took_edit(const Config& before) override { engine_.log_settings_change(before, "by a hand edit of config.json"); }
  void queue_toast(Toast toast) override { engine_.state_.toasts.push_back(std::move(toast)); }

 private:
  Engine& engine_;
};

Engine::Engine(os::Os& os, std::filesystem::path data_dir, Channel<EngineMessage>& inbox,
               Cell<MenuModel>& model_cell)
    : os_(os),
      inbox_(inbox),
      model_cell_(model_cell),
      log_(data_dir, [&clock = os.clock] { return clock.unix_seconds(); }) {
  state_.data_dir = std::move(data_dir);
  throttler_ = std::make_unique<Throttler>(os_.processes, state_.data_dir, state_.touched);
  throttler_->log_to(&log_);
  heartbeat_ = std::make_unique<HeartbeatWriter>(state_.data_dir);
  agent_events_folder_ = state_.data_dir / kAgentEventsFolder;
  config_file_ = state_.data_dir / kConfigFile;
  restore_file_ = state_.data_dir / kRestoreFile;
  reserve_ = DiskReserve(state_.data_dir);
}

Engine::~Engine() = default;

bool Engine::run_pass(std::chrono::milliseconds wait) {
  bool changed = false;
  bool quit_requested = false;

  // 1-2. One message at most per pass.
  if (auto message = inbox_.receive(wait)) {
    if (!std::holds_alternative<RequestsArrived>(*message)) {
      handle(*message, quit_requested);
      changed = true;
    }
  }
  if (quit_requested) {
    quit();
    return true;
  }

  // 3. Requests from the companion tool; "quit" is answered before the quit sequence.
  // A batch at a time, ended early once the tick is due: a flood never holds the tick up.
  ServeLimits limits;
  limits.stop = [this] { return os_.clock.monotonic_ms() - state_.last_tick_monotonic_ms >= kTickSpacingMs; };
  limits.reserve = &reserve_;
  const ServeResult served = serve_requests(state_.data_dir, file_clock_unix_seconds(),
                                            [this](const std::string& cmd, const Json& args) {
                                              return run_command(*this, cmd, args);
                                            },
                                            limits);
  state_.requests_left = served.more;
  if (served.quit) {
    quit();
    return true;
  }
  changed = changed || served.handled;
  if (served.replied) saved(std::string(kRepliesFolder), served.reply_error);

  // 4. Tick when 2 whole seconds passed on the monotonic clock.
  const std::int64_t now_ms = os_.clock.monotonic_ms();
  if (now_ms - state_.last_tick_monotonic_ms >= kTickSpacingMs) {
    state_.last_tick_monotonic_ms = now_ms;
    const std::int64_t now_unix = os_.clock.unix_seconds();
    // A wall clock set back or ahead moves the spans kept on it along, so none of them
    // grows or shrinks.
    if (shift_wall_times(state_, wall_clock_jump(state_.clock_reading, {now_unix, now_ms}))) {
      saved(kRuntimeFile, save_runtime(state_.data_dir, state_.holds));
    }
    tick(now_unix);
    after_tick();
    changed = true;
  }

  // 5. Publish only after a pass that did something.
  if (changed) publish();
  return false;
}

void Engine::tick(std::int64_t now_unix, Snapshot snapshot) {
  state_.snapshot = std::move(snapshot);
  tick_steps(now_unix);
}

void Engine::tick(std::int64_t now_unix) {
  // Taken into the last one's room: an unchanged machine costs no allocation.
  os_.processes.snapshot_into(state_.snapshot);
  tick_steps(now_unix);
}

void Engine::tick_steps(std::int64_t now_unix) {
  // 1. A gap of 46 s or more between ticks means the machine slept in between.
  ++state_.tick_count;
  state_.woke_this_tick = false;
  if (state_.last_tick_unix && now_unix - *state_.last_tick_unix >= kSleepGapSeconds) {
    log_.note("The laptop woke after " + duration_text(static_cast<double>(now_unix - *state_.last_tick_unix) / 60.0));
    state_.snoozed = false;
    ++state_.wake_count;
    state_.woke_this_tick = true;
    // The old connection may hang on for minutes after a sleep: listen afresh now.
    restart_phone_after_wake();
  }
  state_.last_tick_unix = now_unix;

  // 2. After asking for sleep with the lid shut: a wake shows the laptop slept; while it
  // still runs, ask again a minute later, up to three times.
  if (state_.session && state_.session->sleep_asked_at && !state_.session->woke_at) {
    if (state_.woke_this_tick) {
      session_woke(state_.session);
      state_.resleep_attempts = 0;
    } else if (state_.lid_closed && !state_.keeping_awake && !state_.power.lid_was_do_nothing &&
               state_.resleep_attempts < 3 &&
               now_unix - static_cast<std::int64_t>(*state_.session->sleep_asked_at) >=
                   60 * (state_.resleep_attempts + 1)) {
      ++state_.resleep_attempts;
      log_.note("The laptop is still awake with the lid closed: asking again");
      lw::sleep_now(os_.power, state_.power, &log_);
    }
  }

  // 3. The battery, and what it teaches about the laptop's draw.
  read_battery_and_learn();

  // 4. Heat, from how far the firmware holds the processors back and how hot they run.
  state_.heat_level = heat_level(state_.heat_readings, read_heat(os_.power, heat_room_, &state_.heat_plain_reading));

  // 5. The lid.
  read_lid(now_unix);

  // 6. After a wake: the timer goes, and a check-in or the scheduled wake may begin.
  handle_wake(*this, now_unix);
  // 7. The check-in ends when its time is up or something else keeps the laptop awake.
  update_check_in(*this, now_unix);

  // 8. Which agents run and which of them worked; the decision's memory of them.
  const std::uint64_t now = now_unix < 0 ? 0 : static_cast<std::uint64_t>(now_unix);
  DetectContext& detect = state_.detect_context;
  detect.now_unix = now;
  detect.monotonic_seconds = static_cast<double>(os_.clock.monotonic_ms()) / 1000.0;
  state_.agents_home.refresh(os_.env, detect.home);
  detect_agents(state_.agent_watch, state_.snapshot, state_.config, detect);
  state_.agent_events = state_.event_reader.read(agent_events_folder_, state_.snapshot, now);
  const auto approval_requests =
      apply_agent_events(state_.agent_watch.agents, state_.agent_events, state_.notified_waits, now);
  // Nobody is at the laptop to see an approval request while it sleeps normally with the
  // lid open; dropped requests stay remembered, so they are not announced later.
  if (state_.lid_closed || state_.keeping_awake) {
    for (const auto& name : approval_requests) state_.toasts.push_back(approval_request_toast(name));
  }
  track_agents(now);

  // 9. Busy apps offered for watching, refreshed now and then.
  if (state_.tick_count % 30 == 2) {
    refresh_suggestions(state_.watch_suggestions, state_.snapshot, state_.agent_watch.busy_apps);
  }
  if (state_.lid_closed && state_.keeping_awake) apply_throttling();

  // 10. Pick up a hand edit of config.json.
  if (state_.tick_count % 5 == 0) reload_settings();

  // 11. Without a battery reading the battery floor cannot protect the laptop.
  if (state_.has_lid && state_.tick_count % 15 == 1) {
    if (state_.battery) {
      state_.battery_warning.reset();
    } else {
      state_.battery_warning = "Can't read the battery, so the battery limit can't stop it";
    }
  }

  // 12. The lid action must stay "Do nothing" while we keep awake; while the session ends,
  // the session-end put-back gives it back and must not be undone.
  if (!state_.keeping_awake) {
    state_.lid_action_warning.reset();
  } else if (state_.tick_count % 15 == 7 && !state_.session_ending) {
    PowerContext ctx = power_context();
    state_.lid_action_warning = lid_guard_check(ctx, state_.power, state_.restore);
  }

  // 13. The safety watchdog's task, checked every 150 ticks (about five minutes).
  if (state_.tick_count % 150 == 3) {
    state_.watchdog_warning = check_watchdog(os_.scheduler, state_.watchdog_install_attempted);
  }

  // 14. Apps still slowed or paused while the lid is open or nothing keeps awake.
  if (!state_.touched.empty() && !(state_.lid_closed && state_.keeping_awake)) put_back_touched();

  // 15. Leftovers of earlier put-backs, while the lid is not shut with us awake.
  if (state_.tick_count % 15 == 11 && !(state_.lid_closed && state_.keeping_awake) && !state_.restore.empty()) {
    PowerContext ctx = power_context();
    if (low_power_recorded(state_.restore)) set_low_power(ctx, false, state_.restore);
    // A check-in holds the laptop awake on this record until its own end puts it back.
    if (!state_.keeping_awake && !state_.check_in.active && !state_.put_back_pending) {
      if (auto message = restore_power(ctx, state_.power, state_.restore)) {
        state_.put_back_pending = true;
        state_.put_back_warning = message;
      }
    }
    save_record();
  }

  // 16. A failed put-back is tried again every tick.
  if (state_.put_back_pending) retry_put_back();

  // 17. Files whose last save failed are saved again; then the heartbeat for the watchdog.
  save_again(now_unix);
  // Without it the watchdog would take a live app on a full disk for dead.
  note_heartbeat(reserve_.write_or_make_room(
      [&] { return heartbeat_->write(now_unix, os_.processes.own_pid(), os_.processes.own_start()); }));
  keep_reserve();

  // 18. The wake time reached while awake.
  reach_wake_time(*this, now_unix);

  // 19. The keep-awake decision.
  evaluate(now_unix);

  // 20. The resume timer, in step with what the decision left.
  rearm_wake_timer(*this, now_unix);
}

void Engine::read_battery_and_learn() {
  auto reading = read_battery(os_.power);
  switch (learn(state_.learned, reading, state_.lid_closed, state_.keeping_awake)) {
    case LearnOutcome::kSampled:
      if (state_.tick_count % 30 == 0) saved(kLearnedFile, save_learned(state_.data_dir, state_.learned));
      break;
    case LearnOutcome::kCharging:
      state_.battery_floor_override = false;
      break;
    case LearnOutcome::kNothing:
      break;
  }
  state_.battery = reading;
}

void Engine::reload_settings() {
  const bool measures_changed =
      reload_config(state_.data_dir, config_file_, state_.config, state_.config_stamp, state_.toasts,
                    [this](const Config& before) { log_settings_change(before, "by a hand edit of config.json"); });
  if (measures_changed && state_.keeping_awake && state_.lid_closed) {
    FollowUps(*this).reapply_lid_measures();
  }
}

bool Engine::update_config(const std::function<void(Config&)>& change) {
  FollowUps follow_ups(*this);
  Config before;
  const bool changed = lw::update_config(state_.data_dir, state_.config, state_.config_stamp,
                                         [&](Config& c) {
                                           before = c;
                                           change(c);
                                         },
                                         follow_ups);
  if (changed) log_settings_change(before, "in Lidwarden");
  return changed;
}

void Engine::take_config_edit() {
  const bool measures_changed =
      take_edit_before_save(state_.data_dir, state_.config, state_.config_stamp, state_.toasts,
                            [this](const Config& before) { log_settings_change(before, "by a hand edit of config.json"); });
  if (measures_changed && state_.keeping_awake && state_.lid_closed) refresh_throttling();
}

void Engine::evaluate(std::int64_t now_unix) {
  const std::uint64_t now = now_unix < 0 ? 0 : static_cast<std::uint64_t>(now_unix);
  Config& config = state_.config;
  // 1.
  state_.setup_error.reset();
  // 2. A timed Always ran out: back to the mode before it.
  const auto always_over = [&] { return config.mode == Mode::kOn && config.always_until && *config.always_until < now; };
  // A hand edit not read yet may have changed the mode already; our save must not undo it.
  if (always_over()) take_config_edit();
  if (always_over()) {
    config.mode = config.mode_before_always.value_or(Mode::kAuto);
    config.mode_before_always.reset();
    config.always_until.reset();
    log_.note(std::string("The timed always mode ended: mode ") + command_name(config.mode));
    saved(kConfigFile, write_config(state_.data_dir, config, state_.config_stamp));
  }
  // 3. Holds that ran out.
  if (remove_holds([&](const Hold& h) {
        if (in_force(h, now, os_.processes)) return false;
        log_.note(fmt::format("The hold {} ended ({})", h.id, h.pid ? "its process ended" : "its time was up"));
        return true;
      }) > 0) {
    saved(kRuntimeFile, save_runtime(state_.data_dir, state_.holds));
  }
  // 4. The reason to stay awake.
  std::optional<std::string> reason = decide_reason(now);
  // 5. Battery rules, when the battery can be read.
  state_.blocked_by.reset();
  bool floor_ran = false;
  if (const auto& b = state_.battery) {
    const bool on_charger = b->on_charger();
    if (reason && config.only_on_power && !on_charger) {
      state_.blocked_by = "Only stays awake on the charger";
      reason.reset();
    }
    if (reason && config.battery_floor != 0 && !state_.battery_floor_override && !on_charger) {
      floor_ran = true;
      if (b->percent <= config.battery_floor) state_.battery_floor_latch = true;
      if (b->percent <= config.battery_floor + 3 && state_.battery_floor_latch) {
        state_.blocked_by = fmt::format("Battery at {}%, below your {}% limit", b->percent, config.battery_floor);
        reason.reset();
      } else if (b->percent > config.battery_floor + 3) {
        state_.battery_floor_latch = false;
      }
    }
    if (!floor_ran && b->charging) state_.battery_floor_latch = false;
  }
  // 6. Heat: warm with the lid shut for five minutes, or hot at any time.
  bool too_warm = false;
  if (state_.lid_closed && state_.heat_level >= 2) {
    if (!state_.warm_timer_armed) {
      state_.warm_timer_armed = true;
      state_.warm_since = now_unix;
    } else {
      too_warm = now_unix - state_.warm_since >= 300;
    }
  } else {
    state_.warm_timer_armed = false;
  }
  if (reason && config.heat_guard && (state_.heat_level == 3 || too_warm)) {
    state_.blocked_by = "Too hot, letting it cool down";
    reason.reset();
  }
  // 7.
  state_.awake_reason = reason;
  // 8. Start.
  if (reason && !state_.keeping_awake) {
    if (!begin_keep_awake(reason->empty() ? "Staying awake" : *reason, now_unix)) state_.put_back_pending = false;
    if (state_.keeping_awake && state_.lid_closed) start_closed_lid_session(now_unix);
  }
  // 9. Stop.
  if (!reason && state_.keeping_awake) {
    log_.note("Stopped keeping the laptop awake" + (state_.blocked_by ? ": " + *state_.blocked_by : std::string()));
    const bool closed = state_.lid_closed;
    if (closed) stop_throttling();
    end_keep_awake();
    if (closed) {
      state_.resleep_attempts = 0;
      // A user whose lid action already was "Do nothing" keeps it so.
      if (!state_.power.lid_was_do_nothing) {
        session_sleep_asked(state_.session, now, battery_percent());
        state_.wake_timer.armed = false;  // set afresh for this sleep
        rearm_wake_timer(*this, now_unix);
        lw::sleep_now(os_.power, state_.power, &log_);
      }
    }
  }
  // 10.
  heat_throttling(now_unix);
  log_warnings();
}

std::optional<std::string> Engine::decide_reason(std::uint64_t now) {
  const Config& config = state_.config;
  switch (config.mode) {
    case Mode::kOff:
      if (!state_.holds.empty()) return state_.holds.back().reason;
      return std::nullopt;
    case Mode::kAuto:
      if (!state_.holds.empty()) return state_.holds.back().reason;
      if (state_.snoozed) return std::nullopt;
      return agent_reason(state_.agent_watch.agents, config, now, state_.last_busy_agent, state_.last_seen_agent);
    case Mode::kOn:
      if (config.always_until) return "Awake until " + clock_time_text(static_cast<std::int64_t>(*config.always_until));
      return "Always awake";
  }
  return std::nullopt;
}

// The last busy and last seen agent, and the busy records behind the "finished" and
// "went idle" notifications.
void Engine::track_agents(std::uint64_t now) {
  const Config& config = state_.config;
  const auto& agents = state_.agent_watch.agents;
  for (const auto& agent : agents) {
    if (!agent_eligible(agent, config)) continue;
    if (!state_.last_seen_agent || state_.last_seen_agent->time != now) state_.last_seen_agent = AgentMark{now, agent.name};
    break;
  }
  for (const auto& agent : agents) {
    if (agent_eligible(agent, config) && agent_active(agent, now)) {
      state_.last_busy_agent = AgentMark{agent.last_active, agent.name};
      break;
    }
  }
  for (const auto& agent : agents) {
    if (!agent_active(agent, now)) continue;
    auto it = std::find_if(state_.busy_records.begin(), state_.busy_records.end(),
                           [&](const EngineState::BusyRecord& r) { return r.key == agent.key; });
    if (it == state_.busy_records.end()) {
      state_.busy_records.push_back({agent.key, agent.name, agent.last_active, agent.last_active});
    } else {
      it->last_active = agent.last_active;
    }
  }
  std::vector<EngineState::BusyRecord> open;
  for (auto& record : state_.busy_records) {
    if (now < record.last_active + 120) {
      open.push_back(record);
      continue;
    }
    const std::uint64_t busy_seconds = record.last_active - record.since;
    if (busy_seconds < 60 || !config.notify_done) continue;
    const AgentStatus* running = nullptr;
    for (const auto& agent : agents) {
      if (agent.key == record.key) running = &agent;
    }
    std::string title = running == nullptr                           ? record.name + " closed"
                        : running->state == HookState::kFinished     ? record.name + " finished"
                                                                     : record.name + " went idle";
    std::string body = "Busy for " + duration_text(static_cast<double>(busy_seconds) / 60.0);
    if (state_.lid_closed) body += " with the lid closed";
    if (state_.battery) body += fmt::format(" · battery {}%", state_.battery->percent);
    queue_toast(std::move(title), std::move(body));
  }
  state_.busy_records = std::move(open);
}

void Engine::after_tick() {
  if (state_.tick_count % 5 == 0) check_approve_end(os_.clock.unix_seconds());
  follow_approve_journal();
  for (const Toast& toast : state_.toasts) log_.note("Told: " + toast.title + ": " + toast.body);
  copy_to_phone_alerts();
  check_pairing_page();
  show_toasts(state_.toasts, state_.data_dir, os_.registry, os_.notifier);
  if (state_.tick_count % 30 == 0) clean_replies(state_.data_dir, file_clock_unix_seconds());
}

std::optional<std::string> Engine::begin_keep_awake(const std::string& reason, std::int64_t now_unix) {
  PowerContext ctx = power_context();
  auto error = start_keep_awake(ctx, state_.power, reason, state_.restore);
  save_record();
  if (error) {
    state_.setup_error = error;
    return error;
  }
  state_.setup_error.reset();
  if (!state_.keeping_awake) {
    state_.keeping_awake = true;
    log_.note("Keeping the laptop awake: " + (reason.empty() ? std::string("Staying awake") : reason));
    saved(kHoldFile, write_hold_marker(state_.data_dir, now_unix));
  }
  return std::nullopt;
}

void Engine::end_keep_awake() {
  PowerContext ctx = power_context();
  const auto message = restore_power(ctx, state_.power, state_.restore);
  save_record();
  state_.keeping_awake = false;
  state_.lid_action_warning.reset();
  if (message) {
    state_.put_back_pending = true;
    state_.put_back_warning = message;
  } else {
    delete_hold_marker(state_.data_dir);
  }
}

void Engine::retry_put_back() {
  PowerContext ctx = power_context();
  const auto message = restore_power(ctx, state_.power, state_.restore);
  state_.put_back_warning = message;
  if (!message) {
    state_.put_back_pending = false;
    delete_hold_marker(state_.data_dir);
  }
  save_record();
}

void Engine::read_lid(std::int64_t now_unix) {
  if (!state_.has_lid) return;
  bool open = lid_open_flag_.load() != 0;  // 0xFF, no report yet, counts as open
  // A lid shut on an external monitor is a closed-lid desk setup: the work goes on.
  if (!open) open = os_.power.external_display_active().value_or(false);
  const bool closed = !open;
  if (closed == state_.lid_closed) return;
  state_.lid_closed = closed;
  if (!closed) {
    state_.snoozed = false;
    // The lid-closed measures end with the lid open; the keep-awake settings stay.
    stop_throttling();
    end_closed_lid_session(now_unix);
  } else if (state_.keeping_awake) {
    lock_on_lid_close();
    start_closed_lid_session(now_unix);
  }
  if (closed && !state_.keeping_awake) rearm_wake_timer(*this, now_unix);
}

std::optional<std::uint32_t> Engine::battery_percent() const {
  if (!state_.battery) return std::nullopt;
  return state_.battery->percent;
}

void Engine::start_closed_lid_session(std::int64_t now_unix) {
  const std::uint64_t now = now_unix < 0 ? 0 : static_cast<std::uint64_t>(now_unix);
  std::optional<std::string> agent;
  if (!state_.holds.empty()) {
    agent = state_.holds.back().reason;
  } else if (const AgentStatus* keeping = keeping_agent(state_.agent_watch.agents, state_.config, now)) {
    agent = keeping->name;
  }
  state_.session = start_session(now, std::move(agent), battery_percent());
  refresh_throttling();
}

void Engine::end_closed_lid_session(std::int64_t now_unix) {
  if (!state_.session) return;
  const std::uint64_t now = now_unix < 0 ? 0 : static_cast<std::uint64_t>(now_unix);
  if (auto toast = end_session(state_.session, state_.stats, now, battery_percent())) {
    saved(kStatsFile, save_stats(state_.data_dir, state_.stats));
    state_.toasts.push_back(std::move(*toast));
  }
}

void Engine::run_forever() {
  os::set_thread_name("lidwarden-engine");
  start_up();
  // A request renamed into place wakes the loop at once. Where the system reports such
  // arrivals, nothing else needs a look between ticks, so the loop sleeps until the next
  // one; without the reports it looks every 250 ms.
  const auto wake = os::wake_on_arrivals(state_.data_dir, std::string(kRequestsFolder),
                                         [this] { inbox_.send(RequestsArrived{}); });
  for (;;) {
    std::chrono::milliseconds wait = kMaxWait;
    if (wake) {
      const std::int64_t due = state_.last_tick_monotonic_ms + kTickSpacingMs - os_.clock.monotonic_ms();
      wait = std::chrono::milliseconds(std::clamp<std::int64_t>(due, 0, kTickSpacingMs));
    }
    // Requests left over from the last batch are served in the next pass, at once.
    if (state_.requests_left) wait = std::chrono::milliseconds(0);
    if (run_pass(wait)) break;
  }
  os_.ui.withdraw_tray();
  os::end_process(0);
}

void Engine::queue_toast(std::string title, std::string body) {
  state_.toasts.push_back(Toast{std::move(title), std::move(body)});
}

MenuModel Engine::build_model() const { return make_menu_model(state_, os_.clock.unix_seconds()); }

void Engine::publish() {
  // The confirm choices disappear once their 30 seconds are over.
  state_.approve_confirm_pending = approve::confirm_is_open(approver().confirm_window(), os_.clock.monotonic_ms());
  MenuModel model = build_model();
  if (published_ && *published_ == model) return;
  published_ = model;
  model_cell_.put(std::move(model));
  os_.ui.post_model_changed();
}

}  // namespace lw
