#include "power/control.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/json_file.h"
#include "power/guid.h"
#include "power/setting_words.h"
#include "power/overlay.h"
#include "settings/files.h"

namespace lw {

std::optional<std::string> save_record(PowerContext& ctx, const Restore& record) {
  const auto save = [&] { return ctx.disk ? save_restore(ctx.dir, record, *ctx.disk) : save_restore(ctx.dir, record); };
  return ctx.reserve ? ctx.reserve->write_or_make_room(save) : save();
}

namespace {

constexpr const char* kRecordSaveFailed =
    "Lidwarden couldn't save its recovery record (is the disk full?), so it won't change what closing the lid does";
constexpr const char* kLidWriteRefused =
    "Windows didn't let Lidwarden change what closing the lid does (a work or school policy may block it)";

struct LidPair {
  std::uint32_t ac;
  std::uint32_t dc;
};

std::optional<LidPair> read_lid(os::Power& power, const os::Guid& plan) {
  auto ac = power.read_value(plan, guids::kSubgroupButtons, guids::kLidAction, true);
  auto dc = power.read_value(plan, guids::kSubgroupButtons, guids::kLidAction, false);
  if (!ac || !dc) return std::nullopt;
  return LidPair{*ac, *dc};
}

// Re-applies the plan when it is the active one, so written values take effect.
void reapply_if_active(os::Power& power, const os::Guid& plan) {
  if (auto active = power.active_scheme(); active && *active == plan) power.set_active_scheme(plan);
}

bool write_lid(os::Power& power, const os::Guid& plan, std::uint32_t ac, std::uint32_t dc) {
  const bool a = power.write_value(plan, guids::kSubgroupButtons, guids::kLidAction, true, ac);
  const bool d = power.write_value(plan, guids::kSubgroupButtons, guids::kLidAction, false, dc);
  reapply_if_active(power, plan);
  return a && d;
}

std::string change_words(std::string_view what, std::string_view from, std::string_view to) {
  return fmt::format("{} {} -> {}", what, from, to);
}

// Puts a recorded lid action back where the plan still says "Do nothing" (0), AC and DC
// each on its own: a value the person set meanwhile stays, and so does a plan that a crash
// caught between its two writes gets its other half back.
bool put_back_lid(os::Power& power, const os::Guid& plan, std::uint32_t ac, std::uint32_t dc, EventLog* log) {
  const auto now = read_lid(power, plan);
  const std::uint32_t to_ac = !now || now->ac == 0 ? ac : now->ac;
  const std::uint32_t to_dc = !now || now->dc == 0 ? dc : now->dc;
  if (now && now->ac != 0 && now->dc != 0) return true;
  const bool done = write_lid(power, plan, to_ac, to_dc);
  const std::string from_ac = now ? lid_action_words(now->ac) : "?";
  const std::string from_dc = now ? lid_action_words(now->dc) : "?";
  note(log, fmt::format("{} lid-close action ({}): {}, {}", done ? "Put back the" : "Couldn't put back the",
                        plan_words(guid_text(plan)), change_words("plugged in", from_ac, lid_action_words(to_ac)),
                        change_words("on battery", from_dc, lid_action_words(to_dc))));
  return done;
}

// "plugged in 30 min -> never, on battery 15 min -> never; unattended: ..." for the four
// idle timeouts in record order.
std::string idle_words(const std::array<std::uint32_t, 4>& from, const std::array<std::uint32_t, 4>& to) {
  return fmt::format("idle sleep plugged in {} -> {}, on battery {} -> {}; unattended sleep plugged in {} -> {}, "
                     "on battery {} -> {}",
                     timeout_words(from[0]), timeout_words(to[0]), timeout_words(from[1]), timeout_words(to[1]),
                     timeout_words(from[2]), timeout_words(to[2]), timeout_words(from[3]), timeout_words(to[3]));
}

// The four idle timeouts in record order: standby AC, standby DC, unattended AC, unattended DC.
struct IdleSetting {
  const os::Guid& setting;
  bool ac;
};
const IdleSetting kIdle[4] = {{guids::kStandbyIdle, true},
                              {guids::kStandbyIdle, false},
                              {guids::kUnattendedSleep, true},
                              {guids::kUnattendedSleep, false}};

std::optional<std::array<std::uint32_t, 4>> read_idle(os::Power& power, const os::Guid& plan) {
  std::array<std::uint32_t, 4> values{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = power.read_value(plan, guids::kSubgroupSleep, kIdle[i].setting, kIdle[i].ac);
    if (!v) return std::nullopt;
    values[i] = *v;
  }
  return values;
}

bool write_idle(os::Power& power, const os::Guid& plan, const std::array<std::uint32_t, 4>& values) {
  bool ok = true;
  for (std::size_t i = 0; i < 4; ++i) {
    ok = power.write_value(plan, guids::kSubgroupSleep, kIdle[i].setting, kIdle[i].ac, values[i]) && ok;
  }
  reapply_if_active(power, plan);
  return ok;
}

bool any_nonzero(const std::array<std::uint32_t, 4>& values) {
  return std::any_of(values.begin(), values.end(), [](std::uint32_t v) { return v != 0; });
}

std::optional<std::uint32_t> read_boost_dc(os::Power& power, const os::Guid& plan) {
  return power.read_value(plan, guids::kSubgroupProcessor, guids::kBoostMode, false);
}

bool write_boost_dc(os::Power& power, const os::Guid& plan, std::uint32_t value) {
  const bool ok = power.write_value(plan, guids::kSubgroupProcessor, guids::kBoostMode, false, value);
  reapply_if_active(power, plan);
  return ok;
}

// Puts the recorded boost mode back unless somebody set one meanwhile; a failed write
// keeps the entry for the next attempt.
void put_back_boost(os::Power& power, Restore& record, EventLog* log) {
  if (!record.boost_dc) return;
  const auto plan = parse_guid_text(record.boost_dc->plan);
  if (!plan) {
    record.boost_dc.reset();
  } else if (auto now = read_boost_dc(power, *plan); now && *now != 0) {
    record.boost_dc.reset();
  } else if (write_boost_dc(power, *plan, record.boost_dc->value)) {
    note(log, fmt::format("Put back processor boost on battery ({}): 0 -> {}", plan_words(record.boost_dc->plan),
                          record.boost_dc->value));
    record.boost_dc.reset();
  }
}

// Idle timeouts of a Modern Standby laptop: recorded, then set to never.
void stop_idle_timeouts(PowerContext& ctx, Restore& record) {
  auto plan = ctx.power.active_scheme();
  if (!plan) return;
  auto values = read_idle(ctx.power, *plan);
  if (!values || !any_nonzero(*values)) return;
  record.sleep_idle = SleepIdle{guid_text(*plan), *values};
  if (save_record(ctx, record)) {
    record.sleep_idle.reset();
    return;
  }
  if (!write_idle(ctx.power, *plan, {0, 0, 0, 0})) {
    write_idle(ctx.power, *plan, *values);
    record.sleep_idle.reset();
    save_record(ctx, record);
    return;
  }
  note(ctx.log, fmt::format("Changed the sleep timeouts ({}): {}", plan_words(guid_text(*plan)),
                            idle_words(*values, {0, 0, 0, 0})));
}

// Puts the recorded idle timeouts back; false when a write failed (the entry stays).
bool put_back_idle(os::Power& power, Restore& record, EventLog* log) {
  if (!record.sleep_idle) return true;
  const auto plan = parse_guid_text(record.sleep_idle->plan);
  if (!plan) {
    record.sleep_idle.reset();
    return true;
  }
  // Each timeout on its own: one somebody set meanwhile stands, and the rest of a set that
  // a crash caught halfway is still put back.
  std::array<std::uint32_t, 4> values = record.sleep_idle->values;
  const auto now = read_idle(power, *plan);
  if (now) {
    if (std::all_of(now->begin(), now->end(), [](std::uint32_t v) { return v != 0; })) {
      record.sleep_idle.reset();
      return true;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      if ((*now)[i] != 0) values[i] = (*now)[i];
    }
  }
  const bool done = write_idle(power, *plan, values);
  note(log, fmt::format("{} sleep timeouts ({}): {}", done ? "Put back the" : "Couldn't put back the",
                        plan_words(record.sleep_idle->plan), idle_words(now.value_or(std::array<std::uint32_t, 4>{}), values)));
  if (!done) return false;
  record.sleep_idle.reset();
  return true;
}

// Puts one other plan's lid action back; false keeps the entry.
bool put_back_lid_more(os::Power& power, const LidMore& entry, EventLog* log) {
  const auto plan = parse_guid_text(entry.plan);
  if (!plan) return true;
  return put_back_lid(power, *plan, entry.ac, entry.dc, log);
}

}  // namespace

PowerControl power_setup(os::Power& power) {
  PowerControl control;
  if (auto caps = power.capabilities()) {
    control.has_lid = caps->lid_present;
    control.modern_standby = caps->modern_standby;
  }
  return control;
}

std::optional<std::string> start_keep_awake(PowerContext& ctx, PowerControl& control, std::string_view reason,
                                            Restore& record) {
  os::Power& power = ctx.power;
  // 1. The request itself, once.
  if (!control.held()) {
    control.reason = "Lidwarden: " + std::string(reason);
    const std::uintptr_t request = power.create_request(control.reason);
    if (request != 0 && power.set_request(request, os::PowerRequestKind::kSystemRequired)) {
      power.set_request(request, os::PowerRequestKind::kExecutionRequired);
      if (control.modern_standby) power.set_request(request, os::PowerRequestKind::kDisplayRequired);
      control.request = request;
    } else {
      if (request != 0) power.close_request(request);
      std::uint32_t flags = os::kEsContinuous | os::kEsSystemRequired;
      if (control.modern_standby) flags |= os::kEsDisplayRequired;
      if (power.set_execution_state(flags) == 0) return power.keep_awake_refused_text();
      control.execution_state_set = true;
    }
    note(ctx.log, fmt::format("Asked the system to keep the laptop awake: \"{}\"", control.reason));
  }
  // 2. Closing the lid does nothing while we work.
  if (control.has_lid && !record.lid_action) {
    const auto plan = power.active_scheme();
    if (!plan) {
      release_keep_awake(power, control, ctx.log);
      return "Couldn't read the active power plan";
    }
    const auto current = read_lid(power, *plan);
    control.lid_was_do_nothing = current && current->ac == 0 && current->dc == 0;
    if (auto error = set_lid_do_nothing(ctx, *plan, record, /*primary=*/true)) {
      release_keep_awake(power, control, ctx.log);
      return error;
    }
  }
  // 3. Modern Standby sleeps on its idle timers even with a request held.
  if (control.modern_standby && !record.sleep_idle) stop_idle_timeouts(ctx, record);
  return std::nullopt;
}

void release_keep_awake(os::Power& power, PowerControl& control, EventLog* log) {
  if (control.held()) note(log, fmt::format("Ended the keep-awake request \"{}\"", control.reason));
  if (control.request != 0) {
    power.close_request(control.request);
    control.request = 0;
  }
  if (control.execution_state_set) {
    power.set_execution_state(os::kEsContinuous);
    control.execution_state_set = false;
  }
}

std::optional<std::string> set_lid_do_nothing(PowerContext& ctx, const os::Guid& plan, Restore& record,
                                              bool primary) {
  const auto previous = read_lid(ctx.power, plan);
  if (!previous) return "Couldn't read what closing the lid does";
  if (previous->ac == 0 && previous->dc == 0) return std::nullopt;
  const std::string text = guid_text(plan);
  const auto undo = [&] {
    if (primary) {
      record.lid_action.reset();
      record.lid_scheme.reset();
    } else {
      std::erase_if(record.lid_more, [&](const LidMore& e) { return e.plan == text; });
    }
  };
  if (primary) {
    record.lid_action = {{previous->ac, previous->dc}};
    record.lid_scheme = text;
  } else {
    record.lid_more.push_back({text, previous->ac, previous->dc});
  }
  if (save_record(ctx, record)) {
    undo();
    return kRecordSaveFailed;
  }
  if (write_lid(ctx.power, plan, 0, 0)) {
    note(ctx.log, fmt::format("Changed the lid-close action ({}): {}, {}", plan_words(text),
                              change_words("plugged in", lid_action_words(previous->ac), "Do nothing"),
                              change_words("on battery", lid_action_words(previous->dc), "Do nothing")));
    return std::nullopt;
  }
  write_lid(ctx.power, plan, previous->ac, previous->dc);
  undo();
  save_record(ctx, record);
  return kLidWriteRefused;
}

std::optional<std::string> lid_guard_check(PowerContext& ctx, PowerControl& control, Restore& record) {
  std::optional<std::string> warning;
  if (!control.held()) {
    warning = "Lidwarden lost its keep-awake request";
  } else if (record.lid_action) {
    std::optional<os::Guid> plan;
    if (record.lid_scheme) plan = parse_guid_text(*record.lid_scheme);
    if (!plan) plan = ctx.power.active_scheme();
    if (!plan) {
      warning = "Couldn't read the power plan";
    } else if (auto now = read_lid(ctx.power, *plan); now && (now->ac != 0 || now->dc != 0)) {
      write_lid(ctx.power, *plan, 0, 0);
      note(ctx.log, fmt::format("Something changed the lid-close action ({}) to plugged in {}, on battery {}; set it "
                                "back to Do nothing",
                                plan_words(guid_text(*plan)), lid_action_words(now->ac), lid_action_words(now->dc)));
      warning =
          "Something changed what closing the lid does while Lidwarden was keeping it awake; Lidwarden set it back "
          "to \"Do nothing\" for now";
    } else if (auto active = ctx.power.active_scheme(); active && *active != *plan) {
      const std::string text = guid_text(*active);
      const bool known = std::any_of(record.lid_more.begin(), record.lid_more.end(),
                                     [&](const LidMore& e) { return e.plan == text; });
      if (!known) warning = set_lid_do_nothing(ctx, *active, record, /*primary=*/false);
    }
  }
  save_record(ctx, record);
  return warning;
}

void set_low_power(PowerContext& ctx, bool on, Restore& record) {
  os::Power& power = ctx.power;
  // Processor boost on battery.
  if (on && !record.boost_dc) {
    if (auto plan = power.active_scheme()) {
      if (auto value = read_boost_dc(power, *plan); value && *value != 0) {
        record.boost_dc = BoostDc{guid_text(*plan), *value};
        if (save_record(ctx, record) || !write_boost_dc(power, *plan, 0)) {
          record.boost_dc.reset();
        } else {
          note(ctx.log, fmt::format("Changed processor boost on battery ({}): {} -> 0", plan_words(guid_text(*plan)), *value));
        }
      }
    }
  } else if (!on) {
    put_back_boost(power, record, ctx.log);
  }
  // The power mode, where the system has one.
  set_low_power_overlay(ctx, on, record);
}

std::optional<std::string> restore_power(PowerContext& ctx, PowerControl& control, Restore& record) {
  os::Power& power = ctx.power;
  release_keep_awake(power, control, ctx.log);
  const bool idle_ok = put_back_idle(power, record, ctx.log);

  std::vector<LidMore> kept;
  for (const auto& entry : record.lid_more) {
    if (!put_back_lid_more(power, entry, ctx.log)) kept.push_back(entry);
  }
  record.lid_more = std::move(kept);
  if (!record.lid_more.empty()) return "Couldn't put back what closing the lid does in every power plan";

  if (record.lid_action) {
    std::optional<os::Guid> plan;
    if (record.lid_scheme) plan = parse_guid_text(*record.lid_scheme);
    if (!plan) plan = power.active_scheme();
    if (!plan) return "Couldn't find the power plan";
    if (!put_back_lid(power, *plan, record.lid_action->first, record.lid_action->second, ctx.log)) {
      return "Couldn't put back what closing the lid does";
    }
    record.lid_action.reset();
    record.lid_scheme.reset();
  }
  if (!idle_ok) return "Couldn't put back when Windows goes to sleep";
  return std::nullopt;
}

void restore_all(PowerContext& ctx, PowerControl& control, Restore& record) {
  (void)restore_power(ctx, control, record);
  set_low_power(ctx, false, record);
  if (record.empty()) record = Restore{};
}

void session_end_restore(os::Power& power, const std::filesystem::path& dir, EventLog* log) {
  const auto content = read_data_file(dir / kRestoreFile);
  if (!content) return;
  auto read = parse_restore(*content);
  if (!read) return;
  Restore record = std::move(*read);
  std::vector<LidMore> kept;
  for (const auto& entry : record.lid_more) {
    if (!put_back_lid_more(power, entry, log)) kept.push_back(entry);
  }
  record.lid_more = std::move(kept);
  put_back_idle(power, record, log);
  put_back_boost(power, record, log);
  if (record.lid_action && record.lid_scheme) {
    const auto plan = parse_guid_text(*record.lid_scheme);
    bool clear = true;
    if (plan) clear = put_back_lid(power, *plan, record.lid_action->first, record.lid_action->second, log);
    if (clear) {
      record.lid_action.reset();
      record.lid_scheme.reset();
    }
  } else {
    record.lid_action.reset();
    record.lid_scheme.reset();
  }
  // Always written, empty too: the next start deletes it.
  (void)write_atomic(dir / kRestoreFile, restore_text(record));
}

bool low_power_recorded(const Restore& record) {
  return record.power_profile || record.power_overlay || record.power_overlay_ac || record.power_overlay_dc ||
         record.boost_dc || record.linux_tuned;
}

}  // namespace lw
