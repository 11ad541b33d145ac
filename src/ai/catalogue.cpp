#include "ai/catalogue.h"

#include "common/paths.h"

namespace lw {
namespace {

// Names the public ntfy service's host, where phone alerts go.
constexpr const char* kNtfyDescription = "ntfy.sh topic for phone alerts when work goes idle; empty turns them off.";

}  // namespace

const std::vector<CatalogueEntry>& settings_catalogue() {
  static const std::vector<CatalogueEntry> entries = {
      {"mode", "enum", {"auto", "always", "off"}, "When to stay awake",
       "auto (When Busy): awake only while an agent or watched app is working. always: until turned off. off: normal sleep (explicit holds still work).",
       nullptr, [](const Config& c) { return Json(command_name(c.mode)); }},
      {"preset", "enum", {"max_battery", "balanced", "full_speed"}, "While the lid is closed",
       "What happens to other apps with the lid shut. max_battery: pause chat, document, launcher and sync apps and slow browsers (music and calls keep going). balanced: slow them. full_speed: leave them.",
       nullptr, [](const Config& c) { return Json(command_name(c.preset)); }},
      {"low_power", "bool", {"on", "off"}, "While the lid is closed",
       "Power-saver mode while the lid is closed; your setting comes back when it opens.", nullptr,
       [](const Config& c) { return Json(c.low_power_while_closed); }},
      {"battery_floor", "int", {"0-80"}, "Safety",
       "Sleep when the battery reaches this percent (0 = never stop for battery).",
       "Can only be raised from commands; lowering it is the person's call in the Lidwarden menu.",
       [](const Config& c) { return Json(c.battery_floor); }},
      {"heat_guard", "bool", {"on", "off"}, "Safety",
       "Switch to the strictest rules when the laptop gets hot and sleep if it gets critical.",
       "Can only be turned on from commands.", [](const Config& c) { return Json(c.heat_guard); }},
      {"only_on_power", "bool", {"on", "off"}, "Safety",
       "Only stay awake while the charger is covering the load.", nullptr,
       [](const Config& c) { return Json(c.only_on_power); }},
      {"quiet_minutes", "int", {"1-240"}, "When to stay awake",
       "In auto mode, sleep after an agent has been quiet this many minutes.", nullptr,
       [](const Config& c) { return Json(c.quiet_minutes); }},
      {"sleep_when_done", "bool", {"on", "off"}, "When to stay awake",
       "In auto mode, let the laptop sleep once the work stops.", nullptr,
       [](const Config& c) { return Json(c.sleep_when_done); }},
      {"claude_app", "bool", {"on", "off"}, "When to stay awake", "Count the Claude desktop app as an agent.",
       nullptr, [](const Config& c) { return Json(c.count_claude_app); }},
      {"check_in_minutes", "enum", {"0", "15", "30", "60"}, "While asleep",
       "With the lid shut and the laptop asleep, wake it every this many minutes for about 25 seconds to pick up a wake sent from the phone, then sleep again. 0 = off. Costs a little battery per check-in; a laptop that's shut down can't be woken.",
       nullptr, [](const Config& c) { return Json(c.check_in_minutes); }},
      {"notify_done", "bool", {"on", "off"}, "Notifications", "Notification when an agent that was busy goes idle.",
       nullptr, [](const Config& c) { return Json(c.notify_done); }},
      {"ntfy_topic", "string", {}, "Notifications", kNtfyDescription, nullptr,
       [](const Config& c) { return Json(c.ntfy_topic); }},
  };
  return entries;
}

std::vector<std::string> catalogue_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : settings_catalogue()) keys.emplace_back(entry.key);
  return keys;
}

Json schema_reply(const Config& config, const std::filesystem::path& config_file) {
  Json settings = Json::array();
  for (const auto& entry : settings_catalogue()) {
    Json e = Json::object();
    e["key"] = entry.key;
    e["type"] = entry.type;
    e["category"] = entry.category;
    e["description"] = entry.description;
    e["value"] = entry.current(config);
    if (!entry.allowed.empty()) {
      Json allowed = Json::array();
      for (const char* a : entry.allowed) allowed.push_back(a);
      e["allowed"] = std::move(allowed);
    }
    if (entry.note != nullptr) e["note"] = entry.note;
    settings.push_back(std::move(e));
  }
  Json list = Json::array();
  list.push_back({{"name", "app_rules"},
                  {"how", "lidwarden rule <app> leave|slow|pause|default  (MCP: set_app_rule)"},
                  {"what", "Per-app override of the preset while the lid is closed."}});
  list.push_back({{"name", "watched_apps"},
                  {"how", "lidwarden watch <app> [--remove]  (MCP: watch_app)"},
                  {"what", "Apps or tools that keep the laptop awake while busy."}});
  Json reply = Json::object();
  reply["ok"] = true;
  reply["settings"] = std::move(settings);
  reply["list"] = std::move(list);
  reply["config_file"] = path_to_utf8(config_file);
  reply["how_to_change"] = "lidwarden set <key> <value>, MCP set_setting, or edit config.json (read within about 10 seconds, and before "
      "any change made through Lidwarden; docs/config.md describes every member).";
  return reply;
}

}  // namespace lw
