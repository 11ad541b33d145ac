#include "settings/safety.h"

#include <algorithm>
#include <limits>

#include "common/json_file.h"
#include "settings/files.h"

namespace lw {
namespace {

std::optional<std::uint32_t> as_u32(const OrderedJson& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

std::optional<Safety> from_values(const OrderedJson* heat, const OrderedJson* floor, const OrderedJson* power) {
  if (heat == nullptr || floor == nullptr || power == nullptr) return std::nullopt;
  if (!heat->is_boolean() || !power->is_boolean()) return std::nullopt;
  const auto f = as_u32(*floor);
  if (!f) return std::nullopt;
  return Safety{heat->get<bool>(), *f, power->get<bool>()};
}

}  // namespace

Safety safety_of(const Config& config) {
  return Safety{config.heat_guard, config.battery_floor, config.only_on_power};
}

std::optional<Safety> read_safety(std::string_view text) {
  const auto parsed = parse_json_strict(text);
  if (!parsed) return std::nullopt;
  if (parsed->is_object()) {
    return from_values(get_member(*parsed, "heat_guard"), get_member(*parsed, "battery_floor"),
                       get_member(*parsed, "only_on_power"));
  }
  if (parsed->is_array() && parsed->size() == 3) {
    return from_values(&(*parsed)[0], &(*parsed)[1], &(*parsed)[2]);
  }
  return std::nullopt;
}

std::string safety_text(const Safety& safety) {
  OrderedJson o = OrderedJson::object();
  o["heat_guard"] = safety.heat_guard;
  o["battery_floor"] = safety.battery_floor;
  o["only_on_power"] = safety.only_on_power;
  return to_file_text(o);
}

std::optional<std::string> write_safety(const std::filesystem::path& dir, const Config& config) {
  return write_atomic(dir / kSafetyFile, safety_text(safety_of(config)));
}

SafetyOutcome check_safety(const std::filesystem::path& dir, Config& config) {
  const auto text = read_data_file(dir / kSafetyFile);
  const auto stored = text ? read_safety(*text) : std::nullopt;
  if (!stored) {
    write_safety(dir, config);
    return {};
  }
  // A floor above what config.json can hold would be turned back on every reload, each
  // time with a notification: the stored floor counts only up to the settings' own cap.
  const std::uint32_t floor = std::min(stored->battery_floor, kMaxBatteryFloor);
  std::vector<std::string> notes;
  if (stored->heat_guard && !config.heat_guard) {
    config.heat_guard = true;
    notes.push_back("the heat guard stays on");
  }
  if (config.battery_floor < floor) {
    config.battery_floor = floor;
    notes.push_back("the battery limit stays at " + std::to_string(floor) + "%");
  }
  if (stored->only_on_power && !config.only_on_power) {
    config.only_on_power = true;
    notes.push_back("it still only stays awake on power");
  }
  if (notes.empty()) {
    if (safety_of(config) != *stored) write_safety(dir, config);
    return {};
  }
  std::string body = "Safety settings can only be loosened from the Lidwarden menu: ";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) body += " and ";
    body += notes[i];
  }
  body += ".";
  return SafetyOutcome{true, "Settings file change ignored", std::move(body)};
}

}  // namespace lw
