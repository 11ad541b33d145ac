// The restore record: every power setting the program changed, with the value it had
// before, kept in restore.json until it is put back.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "settings/kept_records.h"

namespace lw {

inline constexpr const char* kRestoreFile = "restore.json";

struct LidMore {
  std::string plan;
  std::uint32_t ac = 0;
  std::uint32_t dc = 0;
  bool operator==(const LidMore&) const = default;
};

struct SleepIdle {
  std::string plan;
  std::array<std::uint32_t, 4> values{};  // standby AC, standby DC, unattended AC, unattended DC
  bool operator==(const SleepIdle&) const = default;
};

struct BoostDc {
  std::string plan;
  std::uint32_t value = 0;
  bool operator==(const BoostDc&) const = default;
};

struct Restore {
  std::vector<LidMore> lid_more;
  std::optional<std::string> power_profile;  // another platform's; kept as read
  std::optional<std::string> power_overlay;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> lid_action;  // AC, DC
  std::optional<std::string> lid_scheme;
  std::optional<SleepIdle> sleep_idle;
  std::optional<BoostDc> boost_dc;
  bool linux_tuned = false;  // another platform's; kept as read
  // The power mode of each source (charger, battery) before it was switched to best power
  // efficiency, for each one this program switched. `power_overlay` keeps the first of
  // them for older builds, which know only that member. Written only when set.
  std::optional<std::string> power_overlay_ac;
  std::optional<std::string> power_overlay_dc;

  bool empty() const { return *this == Restore{}; }
  bool operator==(const Restore&) const = default;
};

// Missing members are empty; unparsable text (a member given twice included) and wrong
// types make the file unreadable: nothing, which read_restore takes as the empty record.
std::optional<Restore> parse_restore(std::string_view text);
Restore read_restore(std::string_view text);
Restore load_restore(const std::filesystem::path& dir);
std::string restore_text(const Restore& record);

// restore.json as found: what could be read of it, and whether that was all of it. A
// file that is there but not read in full (empty, not JSON, the wrong shape, one member
// or entry that is not the record, a folder or link in its place) may still owe the
// person a put-back of what could not be read, so nothing here deletes or replaces it.
struct RestoreFile {
  Restore record;
  RecordDisk disk;
};
RestoreFile read_restore_file(const std::filesystem::path& dir);
// What can be read of a record's text, member by member and entry by entry; `whole` is
// false when anything could not be.
struct RestoreRead {
  Restore record;
  bool whole = true;
};
RestoreRead read_restore_parts(std::string_view text);

// Takes into `into` what `from` records and `into` does not: a record found on disk late
// joins the live one, whose own entries (newer) win.
void merge_restore(Restore& into, const Restore& from);

// Empty: delete restore.json (errors ignored); otherwise write it. Returns the write's
// error, if any. A restore.json that `disk` says could not be read in full is kept: left
// as it is while the record is empty, set aside (restore.broken-<seconds>.json) before
// a record must be written; `disk` follows. The two-argument form looks at the file first.
std::optional<std::string> save_restore(const std::filesystem::path& dir, const Restore& record, RecordDisk& disk);
std::optional<std::string> save_restore(const std::filesystem::path& dir, const Restore& record);

}  // namespace lw
