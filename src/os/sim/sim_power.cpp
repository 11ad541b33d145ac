// The simulated laptop's power management: plans and their values, power requests, the
// overlay, capabilities, displays, battery, processors, and the reports a power window
// would receive.
#include <algorithm>
#include <limits>
#include <thread>

#include "os/guid_text.h"
#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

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
    // Read in place: the heat reading looks up the active plan at every tick.
    const std::string* text = get_text(plan, "guid");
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

// The section `name`, or null (whose members all read as missing) when it is not there.
const OrderedJson& section(const OrderedJson& doc, const char* name) {
  static const OrderedJson kNone;
  const OrderedJson* s = get_member(doc, name);
  return s != nullptr ? *s : kNone;
}

// A number member clamped into the field's range, so no document can wrap a value; the
// default when it is missing or not a number.
std::int64_t clamped(const OrderedJson& object, const char* key, std::int64_t low, std::int64_t high,
                     std::int64_t fallback) {
  const OrderedJson* m = get_member(object, key);
  const auto n = m != nullptr ? number_as_i64(*m) : std::nullopt;
  return n ? std::clamp(*n, low, high) : fallback;
}

// The default laptop's figures, for members that are missing or of another type.
constexpr std::int64_t kDefaultPercent = 80;
constexpr std::int64_t kDefaultRateMw = -6500;
constexpr std::int64_t kDefaultFullMwh = 52000;
constexpr std::int64_t kDefaultRemainingMwh = 41600;
constexpr std::int64_t kDefaultMhz = 2400;
constexpr int kDefaultProcessors = 4;

constexpr std::int64_t kU8Max = 255;
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The battery flag Windows would report: high (1) above 66 %, low (2) below 33 %,
// critical (4, with low) below 5 %, charging (8); 128 without a battery. An unknown
// percent gives no level.
std::uint8_t derived_battery_flag(bool present, bool charging, std::int64_t percent) {
  if (!present) return 128;
  std::uint8_t flag = charging ? 8 : 0;
  if (percent <= 100) {
    if (percent > 66) {
      flag |= 1;
    } else if (percent < 5) {
      flag |= 2 | 4;
    } else if (percent < 33) {
      flag |= 2;
    }
  }
  return flag;
}

class SimPower : public Power {
 public:
  explicit SimPower(SimMachine& machine) : machine_(machine) {}
  SimPower(const SimPower&) = delete;
  SimPower& operator=(const SimPower&) = delete;
  ~SimPower() override {
    if (session_end_.joinable()) session_end_.join();
  }

  void start_power_window(std::atomic<std::uint8_t>& lid_open_flag,
                          std::function<void(SessionEnd)> on_session_end) override {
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
      const std::string* text = power ? get_text(*power, "active_plan") : nullptr;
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
    machine_.read([&](const OrderedJson& doc) { present = sim_overlay_flag(doc, "functions_present"); });
    return present;
  }

  std::optional<Guid> actual_overlay() override {
    std::optional<Guid> guid;
    machine_.read([&](const OrderedJson& doc) { guid = sim_overlay(doc, std::nullopt); });
    return guid;
  }

  bool set_active_overlay(const Guid& overlay) override {
    bool ok = false;
    machine_.change([&](OrderedJson& doc) { ok = sim_set_overlay(doc, std::nullopt, overlay); });
    return ok;
  }

  bool overlay_per_source() override { return true; }

  bool source_overlay_supported() override {
    bool present = false;
    machine_.read([&](const OrderedJson& doc) { present = sim_overlay_flag(doc, "per_source_functions_present"); });
    return present;
  }

  std::optional<Guid> source_overlay(bool ac) override {
    std::optional<Guid> guid;
    machine_.read([&](const OrderedJson& doc) {
      if (sim_overlay_flag(doc, "per_source_functions_present")) guid = sim_overlay(doc, ac);
    });
    return guid;
  }

  bool set_source_overlay(bool ac, const Guid& overlay) override {
    bool ok = false;
    machine_.change([&](OrderedJson& doc) {
      ok = sim_overlay_flag(doc, "per_source_functions_present") && sim_set_overlay(doc, ac, overlay);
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

  // Sleep is only recorded: the simulated laptop keeps running, so tests see each request.
  bool suspend(bool hibernate) override {
    bool granted = false;
    machine_.change([&](OrderedJson& doc) {
      if (flag(doc, "sleep", "suspend_fails")) return;
      record_sleep(doc, hibernate ? "hibernate" : "sleep");
      granted = true;
      sim_sleep(doc);
    });
    return granted;
  }

  bool display_off() override {
    machine_.change([&](OrderedJson& doc) { record_sleep(doc, "display_off"); });
    return true;
  }

  // A session that is locked already counts as locked, as the Windows backend takes it.
  bool lock_session() override {
    bool locked = false;
    machine_.change([&](OrderedJson& doc) {
      OrderedJson& session = doc["session"];
      if (!session.is_object()) session = OrderedJson::object();
      if (get_bool(session, "locked").value_or(false)) {
        locked = true;
      } else if (!get_bool(session, "lock_fails").value_or(false)) {
        session["locked"] = true;
        locked = true;
      }
    });
    return locked;
  }

  // The due time is on the simulated clock, so a test (or a sleep that really sleeps) can
  // move the clock to it.
  bool set_wake_timer(std::int64_t due) override {
    bool armed = false;
    machine_.change([&](OrderedJson& doc) { armed = sim_set_wake_timer(doc, due); });
    return armed;
  }

  void cancel_wake_timer() override {
    machine_.change([](OrderedJson& doc) { sim_cancel_wake_timer(doc); });
  }

  std::optional<PowerStatus> power_status() override {
    std::optional<PowerStatus> status;
    machine_.read([&](const OrderedJson& doc) {
      const OrderedJson& b = section(doc, "battery");
      if (get_bool(b, "status_fails").value_or(false)) return;
      const std::int64_t percent = clamped(b, "percent", 0, kU8Max, kDefaultPercent);
      PowerStatus s;
      s.ac_line_status = static_cast<std::uint8_t>(clamped(b, "ac_line_status", 0, kU8Max, 0));
      s.battery_life_percent = static_cast<std::uint8_t>(percent);
      // null (or anything but a number) derives the flag; a number is the raw flag as it is.
      const OrderedJson* flag = get_member(b, "battery_flag");
      s.battery_flag = flag != nullptr && flag->is_number()
                           ? static_cast<std::uint8_t>(clamped(b, "battery_flag", 0, kU8Max, 0))
                           : derived_battery_flag(get_bool(b, "present").value_or(true),
                                                  get_bool(b, "charging").value_or(false), percent);
      status = s;
    });
    return status;
  }

  std::optional<BatteryState> battery_state() override {
    std::optional<BatteryState> state;
    machine_.read([&](const OrderedJson& doc) {
      const OrderedJson& b = section(doc, "battery");
      if (get_bool(b, "state_fails").value_or(false)) return;
      BatteryState s;
      if (get_bool(b, "present").value_or(true)) {
        s.present = true;
        s.charging = get_bool(b, "charging").value_or(false);
        s.max_capacity_mwh = static_cast<std::uint32_t>(clamped(b, "full_mwh", 0, kU32Max, kDefaultFullMwh));
        s.remaining_mwh = static_cast<std::uint32_t>(clamped(b, "remaining_mwh", 0, kU32Max, kDefaultRemainingMwh));
        // The most negative value is the query's own "unknown rate".
        s.rate_mw = static_cast<std::int32_t>(clamped(b, "rate_mw", std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max(), kDefaultRateMw));
      }
      state = s;
    });
    return state;
  }

  std::optional<std::vector<ProcessorFrequency>> processor_frequencies() override {
    std::vector<ProcessorFrequency> result;
    if (!processor_frequencies_into(result)) return std::nullopt;
    return result;
  }

  bool processor_frequencies_into(std::vector<ProcessorFrequency>& result) override {
    bool found = false;
    machine_.read([&](const OrderedJson& doc) {
      const OrderedJson& p = section(doc, "processors");
      if (get_bool(p, "query_fails").value_or(false)) return;
      const OrderedJson* list = get_member(p, "list");
      result.clear();
      if (list == nullptr || !list->is_array()) {
        const auto mhz = static_cast<std::uint32_t>(kDefaultMhz);
        result.assign(kDefaultProcessors, ProcessorFrequency{mhz, mhz});
      } else {
        result.reserve(list->size());
        for (const auto& cpu : *list) {
          if (!cpu.is_object()) continue;
          result.push_back(ProcessorFrequency{
              static_cast<std::uint32_t>(clamped(cpu, "max_mhz", 0, kU32Max, kDefaultMhz)),
              static_cast<std::uint32_t>(clamped(cpu, "limit_mhz", 0, kU32Max, kDefaultMhz))});
        }
      }
      // A machine that lists no processor answers as a failed query does.
      found = !result.empty();
    });
    return found;
  }

  HeatCounters heat_counters() override {
    HeatCounters counters;
    machine_.read([&](const OrderedJson& doc) { counters = sim_heat_counters(doc); });
    return counters;
  }
  void heat_counters_into(HeatCounters& out) override {
    machine_.read([&](const OrderedJson& doc) { sim_heat_counters_into(doc, out); });
  }

 private:
  static void record_sleep(OrderedJson& doc, const char* kind) {
    OrderedJson& sleep = doc["sleep"];
    if (!sleep.is_object()) sleep = OrderedJson::object();
    if (!sleep["requests"].is_array()) sleep["requests"] = OrderedJson::array();
    sleep["requests"].push_back({{"unix", sim_unix_ms(doc) / 1000}, {"kind", kind}});
  }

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
      // The last end is over (it cleared the flag before it let go of ending_).
      if (session_end_.joinable()) session_end_.join();
      // The session's end is told on a thread of its own, as the window's thread tells it.
      session_end_ = std::thread([this, close_app = flag(doc, "session", "close_app"),
                                  cancelled = flag(doc, "session", "end_cancelled")] {
        end_session(close_app, cancelled);
        machine_.change([](OrderedJson& d) { d["session"]["ending"] = false; });
        ending_ = false;
      });
    }
  }

  // As Windows ends a session: this program is asked first (its shutdown level is the
  // highest an app may take), then the other apps, of which a suspended one cannot answer
  // and is listed as preventing the end; then the session ends, or goes on when another
  // program refused. The Restart Manager asks this program alone to close.
  void end_session(bool close_app, bool cancelled) {
    if (!on_session_end_) return;
    if (close_app) {
      on_session_end_(SessionEnd::kCloseApp);
      return;
    }
    on_session_end_(SessionEnd::kQuery);
    machine_.change([](OrderedJson& d) {
      OrderedJson stuck = OrderedJson::array();
      const std::uint64_t own = own_session_id(d);
      if (const OrderedJson* list = get_member(d, "processes"); list != nullptr && list->is_array()) {
        for (const auto& p : *list) {
          const OrderedJson* count = get_member(p, "suspend_count");
          if (get_bool(p, "exited").value_or(false) || !in_own_session(p, own) || count == nullptr ||
              number_as_u64(*count).value_or(0) == 0) {
            continue;
          }
          stuck.push_back(get_string(p, "name").value_or(""));
        }
      }
      d["session"]["preventing_end"] = std::move(stuck);
    });
    on_session_end_(cancelled ? SessionEnd::kCancelled : SessionEnd::kEnded);
  }

  SimMachine& machine_;
  bool started_ = false;
  std::atomic<std::uint8_t>* flag_ = nullptr;
  std::function<void(SessionEnd)> on_session_end_;
  std::atomic<bool> ending_{false};
  std::thread session_end_;
};

}  // namespace

std::unique_ptr<Power> make_sim_power(SimMachine& machine) { return std::make_unique<SimPower>(machine); }

}  // namespace lw::os
