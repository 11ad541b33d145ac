// Closed-lid sessions: the one in progress, the history in stats.json, the notification
// as the lid opens and the menu's rows for the latest ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/toast.h"
#include "settings/kept_records.h"

namespace lw {

inline constexpr const char* kStatsFile = "stats.json";
inline constexpr std::size_t kMaxSessions = 400;

struct SessionRecord {
  std::uint64_t date = 0;  // unix seconds at which it started
  double closed_minutes = 0;
  std::optional<std::uint32_t> start_percent;
  std::optional<std::uint32_t> end_percent;
  std::optional<std::string> agent;
  bool slept = false;
  bool operator==(const SessionRecord&) const = default;
};

struct Stats {
  std::vector<SessionRecord> sessions;  // oldest first
  // stats.json as it was found: when not all of it could be read, the next save sets it
  // aside (stats.broken-<seconds>.json) rather than write over what it could not read.
  RecordDisk disk;
};

struct SessionInProgress {
  std::uint64_t started = 0;
  std::optional<std::string> agent;
  std::optional<std::uint32_t> start_percent;
  std::optional<std::uint64_t> sleep_asked_at;
  std::optional<std::uint32_t> end_percent;
  // The time of the sleep request, once a wake showed the laptop really slept.
  std::optional<std::uint64_t> woke_at;
};

// The sessions that can be read: a session entry that is not one is left out, and text
// that is no JSON object with a "sessions" list (or gives a member twice, then read as
// far as it goes) gives what could be read of it. `whole`, when given, tells whether that
// was all of it.
Stats read_stats(std::string_view text, bool* whole = nullptr);
std::string stats_text(const Stats& stats);
Stats load_stats(const std::filesystem::path& dir);
// Writes stats.json; one that could not be read in full is first set aside, and while it
// cannot be, nothing is written over it.
std::optional<std::string> save_stats(const std::filesystem::path& dir, Stats& stats);

SessionInProgress start_session(std::uint64_t now, std::optional<std::string> agent,
                                std::optional<std::uint32_t> percent);
// Only with a session in progress.
void session_sleep_asked(std::optional<SessionInProgress>& session, std::uint64_t now,
                         std::optional<std::uint32_t> percent);
// Marks the laptop as having slept after the request; only once, and only after one.
void session_woke(std::optional<SessionInProgress>& session);
// Ends the session in progress (it is gone afterwards in every case). A session of half a
// minute or more is appended to `stats` (the oldest dropped beyond 400) and its
// notification returned; the caller saves stats.json.
std::optional<Toast> end_session(std::optional<SessionInProgress>& session, Stats& stats, std::uint64_t now,
                                 std::optional<std::uint32_t> percent);

// The menu's rows for the last 5 sessions, newest first.
std::vector<std::string> recent_session_rows(const Stats& stats, std::int64_t now);

}  // namespace lw
