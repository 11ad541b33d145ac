// Records of what to put back (restore.json, touched.json) that could not be read in full.
// Such a file may be the only note of a setting or an app still changed, so it is never
// deleted nor written over: it stays as it is while nothing new has to be written, and is
// set aside beside the new record, byte for byte, once something must be.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"

namespace lw {

// A record file as last looked at.
struct RecordDisk {
  // There, and not all of it could be read (a folder or link in its place, text that is
  // not the record, or one entry that is not).
  bool unreadable = false;
  std::optional<os::FileStamp> stamp;
  // The name of the copy made when it was last set aside.
  std::optional<std::string> set_aside_as;
  bool operator==(const RecordDisk&) const = default;
};

// Whether `file` is no longer what `disk` saw: its stamp changed, or it is gone.
bool record_changed(const std::filesystem::path& file, const RecordDisk& disk);

// Moves `dir`/`name` ("restore.json") aside as "restore.broken-<seconds>.json", named
// after its last write (a free name: "-2", "-3" added when needed); `disk` then tells of
// a file no longer there, with the copy's name. The error when it could not be moved.
std::optional<std::string> set_aside_record(const std::filesystem::path& dir, std::string_view name,
                                            RecordDisk& disk);

// The copies set aside so far that are still there, in name order.
std::vector<std::string> set_aside_records(const std::filesystem::path& dir);

// What the menu says while a record could not be read in full: kept in place, or set
// aside earlier and still there. Nothing when every record was read.
std::optional<std::string> kept_records_warning(const std::filesystem::path& dir, const RecordDisk& restore,
                                                const RecordDisk& touched);

}  // namespace lw
