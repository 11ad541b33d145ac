// Typed helpers that tests use to act on the simulated laptop. Each is one change(), and
// each repairs the members it needs when a hand edit gave them another type.
#include <algorithm>
#include <cmath>

#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

namespace lw::os {
namespace {

OrderedJson& object_member(OrderedJson& parent, const char* key) {
  OrderedJson& m = parent[key];
  if (!m.is_object()) m = OrderedJson::object();
  return m;
}

OrderedJson& array_member(OrderedJson& parent, const char* key) {
  OrderedJson& m = parent[key];
  if (!m.is_array()) m = OrderedJson::array();
  return m;
}

// Whole numbers stay integers in the file, so a person reads 50 rather than 50.0.
OrderedJson seconds_value(double seconds) {
  if (std::trunc(seconds) == seconds && std::fabs(seconds) < 9e15) {
    return static_cast<std::int64_t>(seconds);
  }
  return seconds;
}

}  // namespace

void SimMachine::advance_seconds(double seconds) {
  change([seconds](OrderedJson& doc) {
    OrderedJson& clock = object_member(doc, "clock");
    clock["offset_seconds"] = seconds_value(get_number(clock, "offset_seconds").value_or(0.0) + seconds);
  });
}

void SimMachine::set_lid_closed(bool closed) {
  change([closed](OrderedJson& doc) {
    OrderedJson& lid = object_member(doc, "lid");
    lid["state"] = closed ? "closed" : "open";
    lid["reported"] = closed ? "closed" : "open";
  });
}

void SimMachine::add_process(SimProcess process) {
  change([&process](OrderedJson& doc) {
    if (process.start == 0) {
      const std::int64_t ms = sim_unix_ms(doc);
      process.start = kUnixEpochAsFileTime + static_cast<FileTime>(ms > 0 ? ms : 0) * 10'000;
    }
    array_member(doc, "processes").push_back(process_entry(process));
  });
}

void SimMachine::set_exited(std::uint32_t pid) {
  change([pid](OrderedJson& doc) {
    for (auto& p : array_member(doc, "processes")) {
      const OrderedJson* id = get_member(p, "pid");
      if (id != nullptr && number_as_u64(*id) == pid) p["exited"] = true;
    }
  });
}

void SimMachine::set_env(const std::string& name, const std::optional<std::string>& value) {
  change([&](OrderedJson& doc) {
    object_member(doc, "environment")[name] = value ? OrderedJson(*value) : OrderedJson(nullptr);
  });
}

void SimMachine::set_battery(int percent, std::int32_t rate_mw, bool charging, bool plugged_in) {
  change([=](OrderedJson& doc) {
    OrderedJson& battery = object_member(doc, "battery");
    battery["present"] = true;
    battery["percent"] = percent;
    battery["ac_line_status"] = plugged_in ? 1 : 0;
    battery["charging"] = charging;
    battery["rate_mw"] = rate_mw;
    if (percent >= 0 && percent <= 100) {
      // The capacity as the battery-state query reads it.
      const OrderedJson* full = get_member(battery, "full_mwh");
      std::uint64_t full_mwh = 52000;
      if (full != nullptr && full->is_number()) full_mwh = std::min<std::uint64_t>(*number_as_u64(*full), 0xFFFFFFFF);
      battery["remaining_mwh"] = full_mwh * static_cast<std::uint64_t>(percent) / 100;
    }
  });
}

void SimMachine::set_processor_limit(std::uint32_t limit_mhz) {
  change([limit_mhz](OrderedJson& doc) {
    OrderedJson& processors = object_member(doc, "processors");
    // A list of another type reads as the default four: give the limit to those.
    if (!processors["list"].is_array()) processors["list"] = default_machine()["processors"]["list"];
    for (auto& cpu : processors["list"]) {
      if (cpu.is_object()) cpu["limit_mhz"] = limit_mhz;
    }
    // The performance-limit counter shows the same limit, as a share of the first
    // processor's maximum, where the machine has that counter.
    OrderedJson* counters = doc.contains("performance_counters") ? &doc["performance_counters"] : nullptr;
    const OrderedJson& first = processors["list"].empty() ? OrderedJson() : processors["list"][0];
    const auto max_mhz = get_number(first, "max_mhz");
    if (counters != nullptr && counters->is_object() && get_number(*counters, "performance_limit_percent") &&
        max_mhz && *max_mhz > 0) {
      const double percent = std::round(limit_mhz * 1000.0 / *max_mhz) / 10.0;
      (*counters)["performance_limit_percent"] = seconds_value(percent);  // whole stays whole
    }
  });
}

void SimMachine::click_menu_item(const std::string& id) {
  change([&id](OrderedJson& doc) {
    array_member(object_member(doc, "tray"), "clicks").push_back({{"menu_item", id}});
  });
}

void SimMachine::click_tray_icon() {
  change([](OrderedJson& doc) {
    array_member(object_member(doc, "tray"), "clicks").push_back({{"tray_icon", "click"}});
  });
}

}  // namespace lw::os
