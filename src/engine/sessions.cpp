#include "engine/sessions.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/formats.h"
#include "common/json_file.h"
#include "common/stored_count.h"
#include "os/private_files.h"
#include "settings/files.h"

namespace lw {
namespace {

struct BadRecord {};

constexpr const char* kSep = " \xc2\xb7 ";  // " · "

template <typename T>
std::optional<T> optional_count(const OrderedJson* v) {
  bool bad = false;
  const auto count = stored_count<T>(v, bad);
  if (bad) throw BadRecord{};
  return count;
}

SessionRecord parse_record(const OrderedJson& r) {
  const OrderedJson *date, *minutes, *start, *end, *agent, *slept;
  if (r.is_object()) {
    date = get_member(r, "date");
    minutes = get_member(r, "closed_minutes");
    start = get_member(r, "start_percent");
    end = get_member(r, "end_percent");
    agent = get_member(r, "agent");
    slept = get_member(r, "slept");
  } else if (r.is_array() && r.size() == 6) {
    date = &r[0], minutes = &r[1], start = &r[2], end = &r[3], agent = &r[4], slept = &r[5];
  } else {
    throw BadRecord{};
  }
  // null minutes is how a non-finite figure was written; it stays required.
  if (date == nullptr || date->is_null() || minutes == nullptr || !(minutes->is_number() || minutes->is_null()) ||
      slept == nullptr || !slept->is_boolean() || (agent != nullptr && !agent->is_null() && !agent->is_string())) {
    throw BadRecord{};
  }
  SessionRecord record;
  record.date = *optional_count<std::uint64_t>(date);
  record.closed_minutes = minutes->is_null() ? std::numeric_limits<double>::quiet_NaN() : minutes->get<double>();
  record.start_percent = optional_count<std::uint32_t>(start);
  record.end_percent = optional_count<std::uint32_t>(end);
  if (agent != nullptr && agent->is_string()) record.agent = agent->get<std::string>();
  record.slept = slept->get<bool>();
  return record;
}

template <typename T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// " · used {}%" when both ends are known and the battery went down (or stayed).
std::string usage_text(std::optional<std::uint32_t> start, std::optional<std::uint32_t> end) {
  if (!start || !end || *start < *end) return {};
  return fmt::format("{}used {}%", kSep, *start - *end);
}

std::string start_day_text(std::uint64_t date, std::int64_t now) {
  const auto started = static_cast<std::int64_t>(std::min<std::uint64_t>(date, std::numeric_limits<std::int64_t>::max()));
  const auto day = local_day(started);
  const auto today = local_day(now);
  const std::string time = clock_time_text(started);
  if (!day || !today || *day > *today) return time;
  if (*day == *today) return "Today " + time;
  if (*day == *today - 1) return "Yesterday " + time;
  return fmt::format("{} days ago", *today - *day);
}

}  // namespace

Stats read_stats(std::string_view text, bool* whole) {
  bool all = true;
  Stats stats;
  // Our own file is read strictly; one that gives a member twice is still read for the
  // sessions it holds (the later member counts), but not as a whole.
  auto parsed = parse_json_strict(text);
  if (!parsed) {
    all = false;
    parsed = parse_json(text);
  }
  const OrderedJson* list = parsed && parsed->is_object() ? get_member(*parsed, "sessions") : nullptr;
  if (list == nullptr || !list->is_array()) {
    all = false;
  } else {
    for (const auto& r : *list) {
      try {
        stats.sessions.push_back(parse_record(r));
      } catch (const BadRecord&) {
        all = false;
      }
    }
  }
  if (whole != nullptr) *whole = all;
  return stats;
}

std::string stats_text(const Stats& stats) {
  OrderedJson list = OrderedJson::array();
  for (const auto& s : stats.sessions) {
    OrderedJson o = OrderedJson::object();
    o["date"] = s.date;
    o["closed_minutes"] = std::isfinite(s.closed_minutes) ? OrderedJson(s.closed_minutes) : OrderedJson(nullptr);
    o["start_percent"] = or_null(s.start_percent);
    o["end_percent"] = or_null(s.end_percent);
    o["agent"] = or_null(s.agent);
    o["slept"] = s.slept;
    list.push_back(std::move(o));
  }
  OrderedJson root = OrderedJson::object();
  root["sessions"] = std::move(list);
  return to_file_text(root);
}

Stats load_stats(const std::filesystem::path& dir) {
  const os::FileRead file = os::read_private_file(dir / kStatsFile, kMaxDataFileBytes);
  Stats stats;
  if (file.kind == os::FileRead::Kind::missing) return stats;
  bool whole = false;
  if (file.kind == os::FileRead::Kind::text) stats = read_stats(file.text, &whole);
  // An empty file holds no history to keep.
  const bool blank = file.kind == os::FileRead::Kind::text && file.text.find_first_not_of(" \t\r\n") == std::string::npos;
  stats.disk.stamp = file.stamp;
  stats.disk.unreadable = !whole && !blank;
  return stats;
}

std::optional<std::string> save_stats(const std::filesystem::path& dir, Stats& stats) {
  // The sessions that could not be read are kept in the file as found, set aside once,
  // before the first save would replace them.
  if (stats.disk.unreadable) {
    if (auto error = set_aside_record(dir, kStatsFile, stats.disk)) return error;
  }
  return write_atomic(dir / kStatsFile, stats_text(stats));
}

SessionInProgress start_session(std::uint64_t now, std::optional<std::string> agent,
                                std::optional<std::uint32_t> percent) {
  SessionInProgress session;
  session.started = now;
  session.agent = std::move(agent);
  session.start_percent = percent;
  return session;
}

void session_sleep_asked(std::optional<SessionInProgress>& session, std::uint64_t now,
                         std::optional<std::uint32_t> percent) {
  if (!session) return;
  session->sleep_asked_at = now;
  session->end_percent = percent;
}

void session_woke(std::optional<SessionInProgress>& session) {
  if (!session || !session->sleep_asked_at || session->woke_at) return;
  session->woke_at = session->sleep_asked_at;
}

std::optional<Toast> end_session(std::optional<SessionInProgress>& session, Stats& stats, std::uint64_t now,
                                 std::optional<std::uint32_t> percent) {
  if (!session) return std::nullopt;
  SessionInProgress s = std::move(*session);
  session.reset();
  if (!s.end_percent) s.end_percent = percent;
  const std::uint64_t end = s.woke_at ? *s.woke_at : now;
  const std::uint64_t seconds = end > s.started ? end - s.started : 0;
  const double minutes = static_cast<double>(seconds) / 60.0;
  if (minutes < 0.5) return std::nullopt;

  stats.sessions.push_back(SessionRecord{s.started, minutes, s.start_percent, s.end_percent, s.agent,
                                         s.woke_at.has_value()});
  if (stats.sessions.size() > kMaxSessions) {
    stats.sessions.erase(stats.sessions.begin(),
                         stats.sessions.begin() + static_cast<std::ptrdiff_t>(stats.sessions.size() - kMaxSessions));
  }

  const std::string duration = duration_text(minutes);
  std::string body = s.woke_at            ? fmt::format("Ran {}, then slept", duration)
                     : s.sleep_asked_at ? fmt::format("Ran {}, then Lidwarden asked it to sleep", duration)
                                        : fmt::format("Stayed awake {}", duration);
  if (s.agent) body = *s.agent + kSep + body;
  body += usage_text(s.start_percent, s.end_percent);
  return Toast{"While the lid was closed", std::move(body)};
}

std::vector<std::string> recent_session_rows(const Stats& stats, std::int64_t now) {
  std::vector<std::string> rows;
  for (auto it = stats.sessions.rbegin(); it != stats.sessions.rend() && rows.size() < 5; ++it) {
    std::string row = start_day_text(it->date, now) + kSep + duration_text(it->closed_minutes) + " closed";
    row += usage_text(it->start_percent, it->end_percent);
    if (it->slept) row += std::string(kSep) + "then slept";
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace lw
