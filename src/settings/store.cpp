#include "settings/store.h"

#include <system_error>

#include "settings/config_edit.h"
#include "settings/files.h"
#include "settings/safety.h"

namespace lw {
namespace {

std::optional<os::FileStamp> modified(const std::filesystem::path& file) { return os::file_stamp(file); }

// Runs the safety check; when it turned settings back, config.json is rewritten and the
// person told.
void apply_safety(const std::filesystem::path& dir, Config& config, ConfigStamp& stamp,
                  std::vector<Toast>& toasts) {
  SafetyOutcome outcome = check_safety(dir, config);
  if (!outcome.tightened) return;
  write_config(dir, config, stamp);
  toasts.push_back(Toast{std::move(outcome.toast_title), std::move(outcome.toast_body)});
}

// One notification per edit that could not be taken as written.
Toast edit_toast(const EditedConfig& edit) {
  const TextProblem& problem = *edit.problem;
  std::string body = (problem.at ? "config.json, " : "config.json: ") + located_text(problem);
  if (edit.wrong_types == 0) {
    body += ". The earlier settings stay in force.";
  } else if (edit.wrong_types == 1) {
    body += ". Its earlier value stays in force.";
  } else {
    const std::size_t more = edit.wrong_types - 1;
    body += ", and " + std::to_string(more) + (more == 1 ? " more setting has" : " more settings have") +
            " the wrong type. Their earlier values stay in force.";
  }
  return Toast{"Settings file has an error", std::move(body)};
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
  auto error = write_atomic(dir / kConfigFile, config_text(config));
  stamp.mtime = modified(dir / kConfigFile);
  return error;
}

Config load_config_at_start(const std::filesystem::path& dir, std::int64_t now_unix, ConfigStamp& stamp,
                            std::vector<Toast>& toasts) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  const std::filesystem::path file = dir / kConfigFile;
  Config config;
  if (const auto text = read_data_file(file)) {
    if (auto read = read_config(*text)) {
      config = std::move(*read);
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

bool update_config(const std::filesystem::path& dir, Config& live, ConfigStamp& stamp,
                   const std::function<void(Config&)>& change, ConfigFollowUps& follow_ups) {
  const Config before = live;
  change(live);
  if (live == before) return false;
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
                   ConfigStamp& stamp, std::vector<Toast>& toasts) {
  const auto time = modified(file);
  if (!time) return false;
  if (stamp.mtime && *stamp.mtime == *time) return false;
  stamp.mtime = time;
  auto text = read_data_file(file);
  if (!text) return false;
  EditedConfig edit = read_edited_config(*text, live);
  // The time is already recorded, so this edit is not read, nor told, again.
  if (edit.problem) toasts.push_back(edit_toast(edit));
  if (edit.config) {
    stamp.unread_edit.reset();
  } else {
    stamp.unread_edit = std::move(*text);
  }
  if (!edit.config || *edit.config == live) return false;
  const Config before = std::move(live);
  live = std::move(*edit.config);
  apply_safety(dir, live, stamp, toasts);
  return live.preset != before.preset || live.app_rules != before.app_rules;
}

}  // namespace lw
