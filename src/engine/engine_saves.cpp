// Keeping the data directory's files saved: every failed save is noted for the person,
// and saved again at each tick until the disk takes it.
#include "engine/commands/queue.h"
#include "engine/engine.h"
#include "power/markers.h"
#include "settings/kept_records.h"
#include "settings/safety.h"
#include "settings/store.h"

namespace lw {

void Engine::saved(const std::string& file, const std::optional<std::string>& error) {
  state_.save_failures.note(file, error);
}

void Engine::save_record() {
  RecordDisk& disk = state_.restore_disk;
  // restore.json is read again only once somebody else changed it (a huge one costs a
  // look at its size, not a read at every save): what it names then joins the record,
  // and what cannot be read of it is set aside rather than written over.
  if (record_changed(restore_file_, disk)) {
    RestoreFile found = read_restore_file(state_.data_dir);
    merge_restore(state_.restore, found.record);
    disk = std::move(found.disk);
  }
  saved(kRestoreFile, reserve_.write_or_make_room([&] { return save_restore(state_.data_dir, state_.restore, disk); }));
}

void Engine::note_kept_records() {
  const RecordDisk touched = throttler_ ? throttler_->disk() : RecordDisk{};
  state_.kept_records_warning = kept_records_warning(state_.data_dir, state_.restore_disk, touched);
  state_.kept_records_seen = {state_.restore_disk, touched};
}

void Engine::save_again(std::int64_t now_unix) {
  const std::filesystem::path& dir = state_.data_dir;
  // The menu's word on records that could not be read follows them as they change, and
  // now and then looks whether a copy set aside earlier is still there.
  // A record of what to put back that somebody else changed (emptied, damaged, deleted)
  // is written again from memory now, so a crash after that still finds all of it.
  const bool unread_beside_ours = state_.restore_disk.unreadable && !state_.restore.empty();
  if (unread_beside_ours || record_changed(restore_file_, state_.restore_disk)) save_record();
  throttler_->keep_record();
  const std::pair<RecordDisk, RecordDisk> now_seen{state_.restore_disk, throttler_->disk()};
  // Copies set aside are looked for again only while the menu names one: nothing else
  // makes them, and an idle tick lists no folder.
  const bool recheck = state_.kept_records_warning && state_.tick_count % 15 == 13;
  if (now_seen != state_.kept_records_seen || recheck) note_kept_records();
  for (const std::string& file : state_.save_failures.files()) {
    if (file == kStatsFile) {
      saved(file, save_stats(dir, state_.stats));
    } else if (file == kLearnedFile) {
      saved(file, save_learned(dir, state_.learned));
    } else if (file == kRuntimeFile) {
      saved(file, save_runtime(dir, state_.holds));
    } else if (file == kConfigFile) {
      take_config_edit();
      saved(file, write_config(dir, state_.config, state_.config_stamp));
    } else if (file == kSafetyFile) {
      saved(file, write_safety(dir, state_.config));
    } else if (file == kRestoreFile) {
      save_record();
    } else if (file == kTouchedFile) {
      saved(file, throttler_->save());
    } else if (file == kHoldFile) {
      // Owed only while something keeps the laptop awake.
      const bool owed = state_.keeping_awake || state_.check_in.active;
      saved(file, owed ? write_hold_marker(dir, now_unix) : std::nullopt);
    }
    // `alive` is written at every tick anyway, and a reply cannot be sent twice.
  }
}

void Engine::keep_reserve() {
  reserve_.look();
  if (reserve_.in_use() != state_.reserve_warning.has_value()) {
    state_.reserve_warning = reserve_.in_use() ? std::optional<std::string>(kReserveInUse) : std::nullopt;
  }
}

void Engine::note_heartbeat(const std::optional<std::string>& error) {
  saved(kAliveFile, error);
  // A reply that could not be written is gone with its request; once the disk takes the
  // heartbeat again, the next reply will go through too.
  if (!error) saved(std::string(kRepliesFolder), std::nullopt);
}

}  // namespace lw
