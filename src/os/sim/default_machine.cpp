// The simulated laptop's document format, as the default machine spells it out. Member
// order here is the order of examples/laptop.json and of docs/simulated-machine.md: data
// first, then the switches that make the machine refuse or fail.
#include <array>
#include <iterator>

#include "os/sim/sim_machine.h"
#include "os/sim/sim_parts.h"

namespace lw::os {
namespace {

// A plan's values, AC and DC, in the order of kPlanSettings.
using PlanValues = std::array<std::array<std::int64_t, 2>, std::size(kPlanSettings)>;

OrderedJson plan(const char* guid, const char* name, const PlanValues& values) {
  OrderedJson settings = OrderedJson::object();
  for (std::size_t i = 0; i < values.size(); ++i) {
    settings[kPlanSettings[i].name] = {{"ac", values[i][0]}, {"dc", values[i][1]}};
  }
  OrderedJson p = OrderedJson::object();
  p["guid"] = guid;
  p["name"] = name;
  p["settings"] = std::move(settings);
  p["writes_refused"] = false;
  return p;
}

// 2023-11-14 07:46:40 UTC, a little before the clock tests like to start.
constexpr FileTime kExplorerStart = kUnixEpochAsFileTime + 1'699'948'000ULL * 10'000'000ULL;

}  // namespace

OrderedJson process_entry(const SimProcess& p) {
  OrderedJson e = OrderedJson::object();
  e["pid"] = p.pid;
  e["parent"] = p.parent;
  e["name"] = p.name;
  e["path"] = p.path ? OrderedJson(*p.path) : OrderedJson(nullptr);
  e["command_line"] = p.command_line ? OrderedJson(*p.command_line) : OrderedJson(nullptr);
  e["session"] = p.session;
  if (p.user) e["user"] = *p.user;
  e["start"] = p.start;
  e["cpu_ns"] = p.cpu_ns;
  e["exited"] = false;
  e["access_denied"] = p.access_denied;
  // What the program does to it; a fresh process runs at normal priority (0x20), with
  // efficiency mode left to Windows and no suspension.
  e["priority_class"] = 32;
  e["power_throttling"] = nullptr;
  e["suspend_count"] = 0;
  return e;
}

OrderedJson default_machine() {
  OrderedJson m = OrderedJson::object();
  m["clock"] = {{"fixed_unix", nullptr}, {"offset_seconds", 0}};
  m["environment"] = OrderedJson::object();
  m["session"] = {{"id", 1},
                  {"user", kSimUser},
                  {"locked", false},
                  {"ending", false},
                  {"end_cancelled", false},
                  {"close_app", false},
                  {"preventing_end", OrderedJson::array()},
                  {"lock_fails", false}};
  m["lid"] = {{"present", true}, {"state", "open"}, {"reported", "open"}};

  OrderedJson panel = {{"name", "Built-in display"}, {"output", "internal"}};
  m["displays"] = {{"active", OrderedJson::array({panel})}, {"query_fails", false}};

  OrderedJson battery = OrderedJson::object();
  battery["present"] = true;
  battery["percent"] = 80;
  battery["ac_line_status"] = 0;
  battery["charging"] = false;
  battery["rate_mw"] = -6500;
  battery["full_mwh"] = 52000;
  battery["remaining_mwh"] = 41600;
  battery["battery_flag"] = nullptr;
  battery["status_fails"] = false;
  battery["state_fails"] = false;
  m["battery"] = std::move(battery);

  OrderedJson caps = OrderedJson::object();
  caps["lid_present"] = true;
  caps["modern_standby"] = false;
  caps["system_batteries_present"] = true;
  caps["query_fails"] = false;
  m["capabilities"] = std::move(caps);

  OrderedJson cpus = OrderedJson::array();
  for (int i = 0; i < 4; ++i) cpus.push_back({{"max_mhz", 2400}, {"limit_mhz", 2400}, {"current_mhz", 1800}});
  m["processors"] = {{"list", std::move(cpus)}, {"query_fails", false}};

  OrderedJson zone = {{"name", "\\_TZ.THRM"}, {"kelvin", 318}};
  OrderedJson counters = OrderedJson::object();
  counters["performance_limit_percent"] = 100;
  counters["thermal_zones"] = OrderedJson::array({zone});
  counters["query_fails"] = false;
  m["performance_counters"] = std::move(counters);

  OrderedJson power = OrderedJson::object();
  power["active_plan"] = kBalancedPlan;
  power["overlay"] = {
      {"ac", kNoOverlay}, {"dc", kNoOverlay}, {"functions_present", true}, {"per_source_functions_present", true}};
  power["plans"] = OrderedJson::array({
      plan(kBalancedPlan, "Balanced",
           {{{1, 1}, {1800, 900}, {120, 120}, {10800, 10800}, {600, 300}, {2, 2}, {1, 1}, {100, 100}}}),
      plan(kPowerSaverPlan, "Power saver",
           {{{1, 1}, {900, 600}, {120, 120}, {10800, 3600}, {300, 120}, {2, 0}, {1, 1}, {100, 100}}}),
  });
  power["writes_refused"] = false;
  m["power"] = std::move(power);

  OrderedJson requests = OrderedJson::object();
  requests["held"] = OrderedJson::array();
  requests["execution_state"] = OrderedJson::array();
  requests["refused"] = false;
  requests["execution_state_refused"] = false;
  m["power_requests"] = std::move(requests);

  m["sleep"] = {{"requests", OrderedJson::array()}, {"sleeps", false}, {"suspend_fails", false}};
  m["wake_timer"] = {{"armed", false}, {"due_unix", nullptr}, {"relative", false}, {"supported", true}};

  SimProcess explorer;
  explorer.pid = 4012;
  explorer.parent = 3988;
  explorer.name = "explorer.exe";
  explorer.path = "C:\\Windows\\explorer.exe";
  explorer.command_line = "C:\\WINDOWS\\Explorer.EXE";
  explorer.start = kExplorerStart;
  explorer.cpu_ns = 42'000'000'000ULL;
  m["processes"] = OrderedJson::array({process_entry(explorer)});

  OrderedJson run = OrderedJson::object();
  run["OneDrive"] = {{"type", "REG_SZ"},
                     {"data", "\"C:\\Users\\dev\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe\" /background"}};
  OrderedJson hkcu = OrderedJson::object();
  hkcu["Software\\Microsoft\\Windows\\CurrentVersion\\Run"] = std::move(run);
  m["registry"] = {{"hkcu", std::move(hkcu)}, {"writes_refused", false}};

  m["scheduled_tasks"] = {{"tasks", OrderedJson::object()}, {"refused", false}};
  m["programs"] = {{"started", OrderedJson::array()}, {"start_fails", false}};
  m["notifications"] = {{"shown", OrderedJson::array()}, {"fails", false}};

  OrderedJson tray = OrderedJson::object();
  tray["icon_state"] = nullptr;
  tray["tooltip"] = nullptr;
  tray["menu"] = OrderedJson::array();
  tray["clicks"] = OrderedJson::array();
  m["tray"] = std::move(tray);

  m["disk"] = {{"full", false}};
  return m;
}

}  // namespace lw::os
