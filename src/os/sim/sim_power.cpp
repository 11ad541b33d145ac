// The simulated laptop's power management: plans and their values, power requests, the
// overlay, capabilities, displays, and the reports a power window would receive.
#include <thread>

#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"
#include "power/guid.h"

namespace lw::os {
namespace {

const char* kind_name(PowerRequestKind kind) {
  switch (kind) {
    case PowerRequestKind::kDisplayRequired: return "display_required";
    case PowerRequestKind::kSystemRequired: return "system_required";
    case PowerRequestKind::kAwayModeRequired: return "away_mode_required";
    case PowerRequestKind::kExecutionRequired: return "execution_required";
  }
  return "system_required";
}

bool flag(const OrderedJson& doc, const char* section, const char* name) {
  const OrderedJson* s = get_member(doc, section);
  return s != nullptr && get_bool(*s, name).value_or(false);
}

// The plan with this GUID, or null.
template <typename J>
J* find_plan(J& doc, const Guid& guid) {
  auto* power = doc.is_object() && doc.contains("power") ? &doc["power"] : nullptr;
  if (power == nullptr || !power->is_object() || !power->contains("plans") || !(*power)["plans"].is_array()) {
    return nullptr;
  }
  for (auto& plan : (*power)["plans"]) {
    const auto text = get_string(plan, "guid");
    if (text && lw::parse_guid_text(*text) == guid) return &plan;
  }
  return nullptr;
}

const char* setting_name(const Guid& subgroup, const Guid& setting) {
  for (const auto& s : kPlanSettings) {
    if (lw::guid_of(s.subgroup) == subgroup && lw::guid_of(s.setting) == setting) return s.name;
  }
  return nullptr;
}

bool is_builtin_panel(const std::string& output) {
  return output == "internal" || output == "lvds" || output == "displayport_embedded" || output == "udi_embedded";
}

class SimPower : public Power {
 public:
  explicit SimPower(SimMachine& machine) : machine_(machine) {}

  void start_power_window(std::atomic<std::uint8_t>& lid_open_flag, std::function<void()> on_session_end) override {
    if (started_) return;
    started_ = true;
    flag_ = &lid_open_flag;
    on_session_end_ = std::move(on_session_end);
    machine_.set_observer([this](const OrderedJson& doc) { observe(doc); });
  }

  std::optional<PowerCapabilities> capabilities() override {
    std::optional<PowerCapabilities> caps;
    machine_.read([&](const OrderedJson& doc) {
      const OrderedJson* c = get_member(doc, "capabilities");
      if (c == nullptr || get_bool(*c, "query_fails").value_or(false)) return;
      caps = PowerCapabilities{get_bool(*c, "lid_present").value_or(false), get_bool(*c, "modern_standby").value_or(false)};
    });
    return caps;
  }

  std::uintptr_t create_request(const std::string& reason) override {
    std::uintptr_t id = 0;
    machine_.change([&](OrderedJson& doc) {
      if (flag(doc, "power_requests", "refused")) return;
      OrderedJson& held = requests(doc)["held"];
      std::uint64_t next = 1;
      for (const auto& r : held) {
        if (const OrderedJson* i = get_member(r, "id")) next = std::max(next, number_as_u64(*i).value_or(0) + 1);
      }
      held.push_back({{"id", next}, {"reason", reason}, {"kinds", OrderedJson::array()}});
      id = static_cast<std::uintptr_t>(next);
    });
    return id;
  }

  bool set_request(std::uintptr_t request, PowerRequestKind kind) override {
    bool ok = false;
    machine_.change([&](OrderedJson& doc) {
      if (flag(doc, "power_requests", "refused")) return;
      for (auto& r : requests(doc)["held"]) {
        const OrderedJson* i = get_member(r, "id");
        if (i == nullptr || number_as_u64(*i) != request) continue;
        OrderedJson& kinds = r["kinds"];
        if (!kinds.is_array()) kinds = OrderedJson::array();
        if (std::find(kinds.begin(), kinds.end(), kind_name(kind)) == kinds.end()) kinds.push_back(kind_name(kind));
        ok = true;
      }
    });
    return ok;
  }

  void close_request(std::uintptr_t request) override {
    machine_.change([&](OrderedJson& doc) {
      OrderedJson& held = requests(doc)["held"];
      OrderedJson kept = OrderedJson::array();
      for (auto& r : held) {
        const OrderedJson* i = get_member(r, "id");
        if (i == nullptr || number_as_u64(*i) != request) kept.push_back(r);
      }
      held = std::move(kept);
    });
  }

  std::uint32_t set_execution_state(std::uint32_t flags) override {
    std::uint32_t previous = 0;
    machine_.change([&](OrderedJson& doc) {
      if (flag(doc, "power_requests", "execution_state_refused")) return;
      OrderedJson names = OrderedJson::array();
      if (flags & kEsSystemRequired) names.push_back("system_required");
      if (flags & kEsDisplayRequired) names.push_back("display_required");
      requests(doc)["execution_state"] = std::move(names);
      previous = kEsContinuous;
    });
    return previous;
  }

  std::optional<Guid> active_scheme() override {
    std::optional<Guid> guid;
    machine_.read([&](const OrderedJson& doc) {
      const OrderedJson* power = get_member(doc, "power");
      const auto text = power ? get_string(*power, "active_plan") : std::nullopt;
      const auto parsed = text ? lw::parse_guid_text(*text) : std::nullopt;
      if (parsed && find_plan(doc, *parsed) != nullptr) guid = parsed;  // a deleted plan reads as a failure
    });
    return guid;
  }

  std::optional<std::uint32_t> read_value(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                          bool ac) override {
    std::optional<std::uint32_t> value;
    const char* name = setting_name(subgroup, setting);
    if (name == nullptr) return std::nullopt;
    machine_.read([&](const OrderedJson& doc) {
      const OrderedJson* plan = find_plan(doc, scheme);
      const OrderedJson* settings = plan ? get_member(*plan, "settings") : nullptr;
      const OrderedJson* entry = settings ? get_member(*settings, name) : nullptr;
      const OrderedJson* v = entry ? get_member(*entry, ac ? "ac" : "dc") : nullptr;
      if (v == nullptr || !v->is_number_integer()) return;
      const auto n = number_as_u64(*v);
      if (n && *n <= 0xFFFFFFFFu && !(v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() < 0)) {
        value = static_cast<std::uint32_t>(*n);
      }
    });
    return value;
  }

  bool write_value(const Guid& scheme, const Guid& subgroup, const Guid& setting, bool ac,
                   std::uint32_t value) override {
    bool ok = false;
    const char* name = setting_name(subgroup, setting);
    if (name == nullptr) return false;
    machine_.change([&](OrderedJson& doc) {
      if (flag(doc, "power", "writes_refused")) return;
      OrderedJson* plan = find_plan(doc, scheme);
      if (plan == nullptr || get_bool(*plan, "writes_refused").value_or(false)) return;
      OrderedJson& entry = (*plan)["settings"][name];
      if (!entry.is_object()) entry = OrderedJson::object();
      entry[ac ? "ac" : "dc"] = value;
      ok = true;
    });
    return ok;
  }

  bool set_active_scheme(const Guid& scheme) override {
    bool ok = false;
    machine_.change([&](OrderedJson& doc) {
      if (find_plan(doc, scheme) == nullptr) return;
      doc["power"]["active_plan"] = lw::guid_text(scheme);
      ok = true;
    });
    return ok;
  }

  bool overlay_supported() override {
    bool present = false;
    machine_.read([&](const OrderedJson& doc) {
      const OrderedJson* power = get_member(doc, "power");
      const OrderedJson* overlay = power ? get_member(*power, "overlay") : nullptr;
      present = overlay && get_bool(*overlay, "functions_present").value_or(false);
    });
    return present;
  }

  std::optional<Guid> actual_overlay() override {
    std::optional<Guid> guid;
    machine_.read([&](const OrderedJson& doc) {
      const OrderedJson* power = get_member(doc, "power");
      const OrderedJson* overlay = power ? get_member(*power, "overlay") : nullptr;
      if (const auto text = overlay ? get_string(*overlay, "active") : std::nullopt) guid = lw::parse_guid_text(*text);
    });
    return guid;
  }

  bool set_active_overlay(const Guid& overlay) override {
    bool ok = false;
    machine_.change([&](OrderedJson& doc) {
      if (flag(doc, "power", "writes_refused")) return;
      OrderedJson& o = doc["power"]["overlay"];
      if (!o.is_object()) o = OrderedJson::object();
      o["active"] = lw::guid_text(overlay);
      ok = true;
    });
    return ok;
  }

  std::optional<bool> external_display_active() override {
    std::optional<bool> external;
    machine_.read([&](const OrderedJson& doc) {
      const OrderedJson* displays = get_member(doc, "displays");
      if (displays == nullptr || get_bool(*displays, "query_fails").value_or(false)) return;
      const OrderedJson* active = get_member(*displays, "active");
      if (active == nullptr || !active->is_array() || active->empty()) return;
      external = false;
      for (const auto& path : *active) {
        if (!is_builtin_panel(get_string(path, "output").value_or(""))) external = true;
      }
    });
    return external;
  }

 private:
  static OrderedJson& requests(OrderedJson& doc) {
    OrderedJson& r = doc["power_requests"];
    if (!r.is_object()) r = OrderedJson::object();
    if (!r["held"].is_array()) r["held"] = OrderedJson::array();
    return r;
  }

  // Under the machine's lock: only atomics and a thread start.
  void observe(const OrderedJson& doc) {
    const OrderedJson* lid = get_member(doc, "lid");
    const auto reported = lid ? get_string(*lid, "reported") : std::nullopt;
    if (reported == "open") {
      flag_->store(1);
    } else if (reported == "closed") {
      flag_->store(0);
    }
    if (flag(doc, "session", "ending") && !ending_.exchange(true)) {
      // The session-end put-back runs on the power thread, as the window would run it.
      std::thread([this] {
        on_session_end_();
        machine_.change([](OrderedJson& d) { d["session"]["ending"] = false; });
        ending_ = false;
      }).detach();
    }
  }

  SimMachine& machine_;
  bool started_ = false;
  std::atomic<std::uint8_t>* flag_ = nullptr;
  std::function<void()> on_session_end_;
  std::atomic<bool> ending_{false};
};

}  // namespace

std::unique_ptr<Power> make_sim_power(SimMachine& machine) { return std::make_unique<SimPower>(machine); }

}  // namespace lw::os
