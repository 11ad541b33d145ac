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

// Any failure to read or parse gives an empty history.
Stats read_stats(std::string_view text);
std::string stats_text(const Stats& stats);
Stats load_stats(const std::filesystem::path& dir);
std::optional<std::string> save_stats(const std::filesystem::path& dir, const Stats& stats);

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
