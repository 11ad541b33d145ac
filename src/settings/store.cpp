#include "settings/store.h"

#include <system_error>

#include "settings/config_edit.h"
#include "settings/files.h"
#include "settings/safety.h"

namespace lw {
namespace {

std::optional<os::FileStamp> modified(const std::filesystem::path& file) { return os::file_stamp(file); }

// Takes in `text`, just read from config.json, as a hand edit. True when the preset or
// the app rules changed.
bool take_edit(const std::filesystem::path& dir, Config& live, ConfigStamp& stamp, std::vector<Toast>& toasts,
               std::string text, const std::function<void(const Config& before)>& taken);

// Runs the safety check; when it turned settings back, config.json is rewritten and the
// person told.
void apply_safety(const std::filesystem::path& dir, Config& config, ConfigStamp& stamp,
                  std::vector<Toast>& toasts) {
  SafetyOutcome outcome = check_safety(dir, config);
  if (!outcome.tightened) return;
  write_config(dir, config, stamp);
  toasts.push_back(Toast{std::move(outcome.toast_title), std::move(outcome.toast_body)});
}

// One notification per edit that could not be taken as written: why the file cannot be
// read at all, or every value not taken.
Toast edit_toast(const EditedConfig& edit) {
  if (!edit.problem) return Toast{"Settings file has an error", not_taken_text(edit.not_taken)};
  const TextProblem& problem = *edit.problem;
  return Toast{"Settings file has an error", (problem.at ? "config.json, " : "config.json: ") + located_text(problem) +
                                                 ". The earlier settings stay in force."};
}

}  // namespace

std::optional<std::string> write_config(const std::filesystem::path& dir, const Config& config, ConfigStamp& stamp) {
  if (stamp.unread_edit) {
    // Named after the edit, as the copy made at start-up is named after the start.
    const os::FileTime edited = stamp.mtime ? stamp.mtime->write_time : 0;
    const std::int64_t seconds =
        edited > os::kUnixEpochAsFileTime ? static_cast<std::int64_t>((edited - os::kUnixEpochAsFileTime) / 10'000'000) : 0;
    if (auto error = write_atomic(dir / ("config.broken-" + std::to_string(seconds) + ".json"), *stamp.unread_edit)) {
      return error;
    }
    stamp.unread_edit.reset();
  }
  std::string text = config_text(config);
  auto error = write_atomic(dir / kConfigFile, text);
  stamp.mtime = modified(dir / kConfigFile);
  if (!error) stamp.known_text = std::move(text);
  return error;
}

Config load_config_at_start(const std::filesystem::path& dir, std::int64_t now_unix, ConfigStamp& stamp,
                            std::vector<Toast>& toasts) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  const std::filesystem::path file = dir / kConfigFile;
  Config config;
  if (const auto text = read_data_file(file)) {
    stamp.known_text = *text;
    // With the defaults in force this reads as read_config does, and names what it drops.
    if (EditedConfig read = read_edited_config(*text, Config{}, InsteadOf::kDefaultUsed); read.config) {
      config = std::move(*read.config);
      if (!read.not_taken.empty()) toasts.push_back(edit_toast(read));
    } else {
      const std::string copy = "config.broken-" + std::to_string(now_unix < 0 ? 0 : now_unix) + ".json";
      // The person's bytes, as they were. Without a copy the file itself is the only one:
      // it stays until a later save can set it aside.
      if (auto error = write_atomic(dir / copy, *text)) {
        toasts.push_back(Toast{"Settings file couldn't be read",
                               "Lidwarden is using its defaults. It couldn't save a copy of your file (" + *error +
                                   "), so it left config.json as it is"});
        stamp.unread_edit = std::move(*text);
        stamp.mtime = modified(file);
      } else {
        toasts.push_back(Toast{"Settings file couldn't be read",
                               "Lidwarden is using its defaults. Your file was saved as " + copy});
        write_config(dir, config, stamp);
      }
    }
  }
  // A first start leaves a complete file behind. Without a write of ours no time is
  // recorded, and the first reload check reads the file once more and finds it equal.
  if (!std::filesystem::exists(file, ignored)) write_config(dir, config, stamp);
  apply_safety(dir, config, stamp, toasts);
  return config;
}

bool take_edit_before_save(const std::filesystem::path& dir, Config& live, ConfigStamp& stamp,
                           std::vector<Toast>& toasts, const std::function<void(const Config& before)>& taken) {
  const std::filesystem::path file = dir / kConfigFile;
  const auto time = modified(file);
  if (!time) return false;  // nothing there to lose
  auto text = read_data_file(file);
  if (!text) return false;
  stamp.mtime = time;
  // Our own text, or one already read: nothing new (a touch changes the time alone).
  if (stamp.known_text == *text) return false;
  return take_edit(dir, live, stamp, toasts, std::move(*text), taken);
}

bool update_config(const std::filesystem::path& dir, Config& live, ConfigStamp& stamp,
                   const std::function<void(Config&)>& change, ConfigFollowUps& follow_ups) {
  std::vector<Toast> told;
  bool edited = false;
  const bool edit_measures = take_edit_before_save(dir, live, stamp, told, [&](const Config& edited_from) {
    edited = true;
    follow_ups.took_edit(edited_from);
  });
  for (Toast& toast : told) follow_ups.queue_toast(std::move(toast));
  if (edit_measures && follow_ups.awake_with_lid_closed()) follow_ups.reapply_lid_measures();
  const Config before = live;
  change(live);
  if (live == before) {
    // The edit itself was a change, made without us: the decision must see it.
    if (edited) follow_ups.evaluate();
    return false;
  }
  if (live.mode != before.mode && live.mode != Mode::kOn) {
    live.always_until.reset();
    live.mode_before_always.reset();
  }
  follow_ups.saved(kConfigFile, write_config(dir, live, stamp));
  if (safety_of(live) != safety_of(before)) follow_ups.saved(kSafetyFile, write_safety(dir, live));
  if (live.open_at_login != before.open_at_login) follow_ups.set_start_at_login(live.open_at_login);
  if (follow_ups.awake_with_lid_closed() &&
      (live.preset != before.preset || live.app_rules != before.app_rules ||
       live.low_power_while_closed != before.low_power_while_closed)) {
    follow_ups.reapply_lid_measures();
  }
  follow_ups.evaluate();
  return true;
}

bool reload_config(const std::filesystem::path& dir, Config& live, ConfigStamp& stamp,
                   std::vector<Toast>& toasts) {
  return reload_config(dir, dir / kConfigFile, live, stamp, toasts);
}

bool reload_config(const std::filesystem::path& dir, const std::filesystem::path& file, Config& live,
                   ConfigStamp& stamp, std::vector<Toast>& toasts,
                   const std::function<void(const Config& before)>& taken) {
  const auto time = modified(file);
  if (!time) return false;
  if (stamp.mtime && *stamp.mtime == *time) return false;
  stamp.mtime = time;
  auto text = read_data_file(file);
  if (!text) return false;
  return take_edit(dir, live, stamp, toasts, std::move(*text), taken);
}

namespace {

bool take_edit(const std::filesystem::path& dir, Config& live, ConfigStamp& stamp, std::vector<Toast>& toasts,
               std::string text, const std::function<void(const Config& before)>& taken) {
  EditedConfig edit = read_edited_config(text, live);
  // The time is already recorded, so this edit is not read, nor told, again.
  if (edit.problem || !edit.not_taken.empty()) toasts.push_back(edit_toast(edit));
  stamp.known_text = text;
  if (edit.config) {
    stamp.unread_edit.reset();
  } else {
    stamp.unread_edit = std::move(text);
  }
  if (!edit.config || *edit.config == live) return false;
  const Config before = std::move(live);
  live = std::move(*edit.config);
  apply_safety(dir, live, stamp, toasts);
  if (taken) taken(before);
  return live.preset != before.preset || live.app_rules != before.app_rules;
}

}  // namespace

}  // namespace lw
