#include "engine/commands/phone_reply.h"

#include <array>

#include "common/text.h"

namespace lw {
namespace {

constexpr std::size_t kMaxAgents = 4;
constexpr std::size_t kMaxWarningChars = 120;
constexpr std::array<const char*, 5> kSettingMembers = {"key", "type", "category", "allowed", "value"};

Json reduced_setting(const Json& setting) {
  Json out = Json::object();
  if (!setting.is_object()) return out;
  for (const char* name : kSettingMembers) {
    if (const auto it = setting.find(name); it != setting.end()) out[name] = *it;
  }
  return out;
}

bool too_long(const Json& reply) { return to_reply_text(reply).size() > kMaxPhoneReplyBytes; }

Json* panel_list(Json& panel, const char* name) {
  const auto it = panel.find(name);
  return it != panel.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

Json phone_reply(const std::string& name, const Json& command_reply, Json panel) {
  Json reply = Json::object();
  const bool object = command_reply.is_object();
  reply["ok"] = object && command_reply.value("ok", false) == true;
  for (const char* member : {"error", "next"}) {
    if (!object) break;
    if (const auto it = command_reply.find(member); it != command_reply.end()) reply[member] = *it;
  }
  if (name == "schema" && object) {
    if (const auto it = command_reply.find("settings"); it != command_reply.end() && it->is_array()) {
      Json settings = Json::array();
      for (const Json& setting : *it) settings.push_back(reduced_setting(setting));
      reply["settings"] = std::move(settings);
    }
  }
  reply["panel"] = std::move(panel);
  return reply;
}

void fit_phone_reply(Json& reply) {
  if (!too_long(reply)) return;
  const auto panel_at = reply.find("panel");
  if (panel_at == reply.end() || !panel_at->is_object()) return;
  Json& panel = *panel_at;

  // 1. Only the apps being watched; the offers can wait.
  if (Json* watch = panel_list(panel, "watch")) {
    Json on = Json::array();
    for (Json& entry : *watch) {
      if (entry.is_object() && entry.value("on", false) == true) on.push_back(std::move(entry));
    }
    *watch = std::move(on);
  }
  if (!too_long(reply)) return;

  // 2. The first few agents, and no holds.
  if (Json* agents = panel_list(panel, "agents"); agents && agents->size() > kMaxAgents) {
    agents->erase(agents->begin() + kMaxAgents, agents->end());
  }
  panel.erase("holds");
  if (!too_long(reply)) return;

  // 3. The battery texts, one at a time.
  for (const char* line : {"battery", "modeLine", "batteryLine"}) {
    panel.erase(line);
    if (!too_long(reply)) return;
  }

  // 4. Watched apps from the end.
  if (Json* watch = panel_list(panel, "watch")) {
    while (!watch->empty() && too_long(reply)) watch->erase(watch->end() - 1);
  }
  if (!too_long(reply)) return;

  // 5. Long warnings shortened.
  if (Json* warnings = panel_list(panel, "warnings")) {
    for (Json& warning : *warnings) {
      if (warning.is_string()) warning = first_scalars(warning.get_ref<const std::string&>(), kMaxWarningChars);
    }
  }
}

}  // namespace lw
