// The simulated laptop's power modes, one for the charger ("ac") and one for the battery
// ("dc"), as Windows keeps them: the overlay calls act on the one of the power source in
// force, Windows 11's calls on the one they name.
#include "os/guid_text.h"
#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

namespace lw::os {
namespace {

const OrderedJson* overlay_of(const OrderedJson& doc) {
  const OrderedJson* power = get_member(doc, "power");
  return power ? get_member(*power, "overlay") : nullptr;
}

bool source_in_force_is_ac(const OrderedJson& doc) {
  const OrderedJson* battery = get_member(doc, "battery");
  return battery != nullptr && get_number(*battery, "ac_line_status") == 1.0;
}

}  // namespace

bool sim_overlay_flag(const OrderedJson& doc, const char* name) {
  const OrderedJson* overlay = overlay_of(doc);
  return overlay != nullptr && get_bool(*overlay, name).value_or(false);
}

std::optional<Guid> sim_overlay(const OrderedJson& doc, std::optional<bool> ac) {
  const OrderedJson* overlay = overlay_of(doc);
  const auto text = overlay ? get_string(*overlay, ac.value_or(source_in_force_is_ac(doc)) ? "ac" : "dc") : std::nullopt;
  return text ? lw::parse_guid_text(*text) : std::nullopt;
}

bool sim_set_overlay(OrderedJson& doc, std::optional<bool> ac, const Guid& mode) {
  const OrderedJson* power = get_member(doc, "power");
  if (power != nullptr && get_bool(*power, "writes_refused").value_or(false)) return false;
  const bool on_ac = ac.value_or(source_in_force_is_ac(doc));
  OrderedJson& overlay = doc["power"]["overlay"];
  if (!overlay.is_object()) overlay = OrderedJson::object();
  overlay[on_ac ? "ac" : "dc"] = lw::guid_text(mode);
  return true;
}

}  // namespace lw::os
