#include "engine/holds.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <limits>

#include "common/json_file.h"
#include "common/stored_count.h"
#include "common/text.h"
#include "settings/files.h"

namespace lw {
namespace {

struct BadHold {};

template <typename T>
std::optional<T> optional_number(const OrderedJson* v) {
  bool bad = false;
  const auto count = stored_count<T>(v, bad);
  if (bad) throw BadHold{};
  return count;
}

Hold parse_hold(const OrderedJson& h) {
  const OrderedJson *id, *reason, *until, *pid, *start, *created;
  if (h.is_object()) {
    id = get_member(h, "id");
    reason = get_member(h, "reason");
    until = get_member(h, "until");
    pid = get_member(h, "pid");
    start = get_member(h, "pid_start");
    created = get_member(h, "created");
  } else if (h.is_array() && h.size() == 6) {
    id = &h[0], reason = &h[1], until = &h[2], pid = &h[3], start = &h[4], created = &h[5];
  } else {
    throw BadHold{};
  }
  if (id == nullptr || !id->is_string() || reason == nullptr || !reason->is_string() || created == nullptr ||
      created->is_null()) {
    throw BadHold{};
  }
  return Hold{id->get<std::string>(), reason->get<std::string>(), optional_number<std::uint64_t>(until),
              optional_number<std::uint32_t>(pid), optional_number<std::uint64_t>(start),
              *optional_number<std::uint64_t>(created)};
}

}  // namespace

std::vector<std::uint32_t> hold_pids(const std::vector<Hold>& holds) {
  std::vector<std::uint32_t> pids;
  for (const auto& hold : holds) {
    if (hold.pid) pids.push_back(*hold.pid);
  }
  return pids;
}

std::vector<Hold> read_runtime(std::string_view text) {
  const auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return {};
  const OrderedJson* list = get_member(*parsed, "holds");
  if (list == nullptr) return {};
  if (!list->is_array()) return {};
  std::vector<Hold> holds;
  try {
    for (const auto& h : *list) holds.push_back(parse_hold(h));
  } catch (const BadHold&) {
    return {};
  }
  return holds;
}

std::string runtime_text(const std::vector<Hold>& holds) {
  OrderedJson list = OrderedJson::array();
  for (const auto& h : holds) {
    OrderedJson o = OrderedJson::object();
    o["id"] = h.id;
    o["reason"] = h.reason;
    o["until"] = h.until ? OrderedJson(*h.until) : OrderedJson(nullptr);
    o["pid"] = h.pid ? OrderedJson(*h.pid) : OrderedJson(nullptr);
    o["pid_start"] = h.pid_start ? OrderedJson(*h.pid_start) : OrderedJson(nullptr);
    o["created"] = h.created;
    list.push_back(std::move(o));
  }
  OrderedJson root = OrderedJson::object();
  root["holds"] = std::move(list);
  return to_file_text(root);
}

std::optional<std::string> save_runtime(const std::filesystem::path& dir, const std::vector<Hold>& holds) {
  return write_atomic(dir / kRuntimeFile, runtime_text(holds));
}

std::variant<Hold, std::string> make_hold(std::string_view reason, std::optional<double> minutes,
                                          std::optional<std::uint32_t> pid, std::uint64_t now,
                                          const std::vector<Hold>& existing, os::Processes& processes) {
  Hold hold;
  if (pid) {
    const auto start = processes.running_start(*pid);
    if (!start) return "process " + std::to_string(*pid) + " isn't running";
    hold.pid = pid;
    hold.pid_start = *start;
  }
  const std::uint64_t mixed = (static_cast<std::uint64_t>(processes.own_pid()) << 17) ^ now ^
                              (static_cast<std::uint64_t>(existing.size()) * 7919);
  // Two holds made in the same second can mix to the same value (after one ended, the
  // count repeats); the next free value keeps each id naming one hold.
  auto value = static_cast<std::uint32_t>(mixed & 0xFFFFFFFFu);
  char id[9];
  for (;;) {
    std::snprintf(id, sizeof id, "%08x", static_cast<unsigned>(value));
    if (std::none_of(existing.begin(), existing.end(), [&](const Hold& h) { return h.id == id; })) break;
    ++value;
  }
  hold.id = id;
  hold.reason = first_scalars(reason, 80);
  if (minutes && std::isfinite(*minutes) && *minutes > 0) {
    const double end = static_cast<double>(now) + std::min(*minutes, kMaxHoldMinutes) * 60.0;
    hold.until = end >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                : static_cast<std::uint64_t>(end);
  }
  hold.created = now;
  return hold;
}

bool in_force(const Hold& hold, std::uint64_t now, os::Processes& processes) {
  if (hold.until && now > *hold.until) return false;
  if (!hold.pid) return true;
  if (!hold.pid_start) return false;
  const auto start = processes.running_start(*hold.pid);
  return start && *start == *hold.pid_start;
}

}  // namespace lw
