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

// restore.json as found. `unreadable`: the file is there but cannot be read or parsed
// (the record is then empty); it may still owe the person a put-back, so nothing here
// deletes or replaces it.
struct RestoreFile {
  Restore record;
  bool unreadable = false;
};
RestoreFile read_restore_file(const std::filesystem::path& dir);

// Takes into `into` what `from` records and `into` does not: a record found on disk late
// joins the live one, whose own entries (newer) win.
void merge_restore(Restore& into, const Restore& from);

// Empty: delete restore.json (errors ignored); otherwise write it. Returns the write's
// error, if any. A restore.json that is there but unreadable is neither deleted nor
// replaced: the save fails with kRestoreUnreadable.
std::optional<std::string> save_restore(const std::filesystem::path& dir, const Restore& record);
inline constexpr const char* kRestoreUnreadable = "Lidwarden can't read it, so it keeps it as it is";

}  // namespace lw
