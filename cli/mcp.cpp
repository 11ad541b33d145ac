#include "mcp.h"

#include <array>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ai/catalogue.h"
#include "commands.h"
#include "common/text.h"
#include "format.h"
#include "limits.h"
#include "schema_check.h"
#include "setting_in_force.h"

namespace lw::cli {
namespace {

// JSON-RPC error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// Versions whose messages this server speaks; a client asking for another gets the newest.
constexpr std::array<const char*, 3> kProtocolVersions = {kLatestProtocolVersion, "2025-06-18", "2025-03-26"};

constexpr const char* kInstructions =
    "Lidwarden keeps this laptop awake, also with the lid closed, while AI agents work, and lets it "
    "sleep when the work stops. Use hold before long unattended work (tie it to your process with pid, "
    "or give minutes) and release when done; status shows what it does now; schema lists the "
    "settings that set_setting changes.";

struct RpcError {
  int code;
  std::string message;
};

struct Tool {
  const char* name;
  const char* command;  // the app command (release may pick another, see below)
  Json definition;      // as tools/list publishes it; calls are checked against its inputSchema
};

Json object_schema(Json properties, std::vector<std::string> required = {}) {
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

Json tool(const char* name, const char* title, const char* description, Json input_schema, bool read_only,
          bool destructive) {
  return {{"name", name},
          {"title", title},
          {"description", description},
          {"inputSchema", std::move(input_schema)},
          {"annotations",
           {{"readOnlyHint", read_only},
            {"destructiveHint", destructive},
            {"idempotentHint", read_only},
            {"openWorldHint", false}}}};
}

const std::vector<Tool>& tools() {
  static const std::vector<Tool> table = [] {
    Json keys = Json::array();
    for (const auto& key : catalogue_keys()) keys.push_back(key);
    return std::vector<Tool>{
        {"status", "status",
         tool("status", "Lidwarden status",
              "Shows what Lidwarden is doing now, as JSON: whether it keeps the laptop awake and why "
              "(status, keeping_awake, will_stay_awake_closed, blocked_by), mode, preset, lid and battery "
              "(percent, watts, hours_left_closed), holds with the ids release takes, the agents it "
              "detects (watching: working, cpu_percent, idle_minutes) and apps using the processor. Use it "
              "to check before and after changing something.",
              object_schema(Json::object()), true, false)},
        {"set_setting", "set",
         tool("set_setting", "Change a Lidwarden setting",
              "Changes one Lidwarden setting; call schema first to see each key's allowed values and "
              "current value. Switches take \"on\"/\"off\" (or true/false); numbers are whole minutes or "
              "percent as the key says; mode is auto|always|off, preset max_battery|balanced|full_speed, "
              "check_in_minutes 0|15|30|60. Safety settings can only be tightened here: battery_floor "
              "only raised, heat_guard and only_on_power only turned on (loosening is the person's call "
              "in the Lidwarden menu); ntfy_topic can only be cleared with \"\". Fails with a message "
              "naming the accepted values.",
              object_schema({{"key", {{"type", "string"}, {"enum", keys}, {"description", "The setting's key."}}},
                             {"value",
                              {{"type", Json::array({"string", "number", "boolean"})},
                               {"description", "The new value, for example \"on\", 10 or \"max_battery\"."}}}},
                            {"key", "value"}),
              false, false)},
        {"set_app_rule", "rule",
         tool("set_app_rule", "Set what happens to an app with the lid closed",
              "Overrides the preset for one app while the laptop's lid is closed: leave (runs normally), "
              "slow (lower priority), pause (suspended until the lid opens), default (removes the override). "
              "Use it when an app drains the battery with the lid shut. System processes can't be slowed "
              "or paused.",
              object_schema({{"app",
                              {{"type", "string"},
                               {"description", "Executable name without folder or .exe, like chrome or spotify."}}},
                             {"rule", {{"type", "string"}, {"enum", {"leave", "slow", "pause", "default"}}}}},
                            {"app", "rule"}),
              false, false)},
        {"watch_app", "watch",
         tool("watch_app", "Watch an app",
              "Adds an app or command-line tool to Lidwarden's watch list: the laptop stays awake while "
              "it is busy, as for an AI agent. With remove true it comes off the list. Returns the whole "
              "watch list.",
              object_schema({{"app",
                              {{"type", "string"},
                               {"description", "Executable name without folder or .exe, like ffmpeg or cargo."}}},
                             {"remove", {{"type", "boolean"}, {"description", "true removes it; default false."}}}},
                            {"app"}),
              false, false)},
        {"hold", "hold",
         tool("hold", "Keep the laptop awake",
              "Keeps the laptop awake (with the lid closed too) whatever the detected activity: until "
              "released, for a number of minutes, or while a process runs. Use it before long unattended "
              "work such as builds, downloads or test runs; give your own process id as pid so it ends "
              "when you exit, or give minutes. Returns the hold with its id for release.",
              object_schema(
                  {{"minutes",
                    number_schema(kHoldMinutes,
                                  "How long, in minutes (at most 10080 = 7 days). 0 or absent: no time limit.")},
                   {"pid", number_schema(kProcessId, "A running process id; the hold ends when that process exits.")},
                   {"reason",
                    {{"type", "string"},
                     {"description", "Shown to the person as the reason to stay awake (first 80 characters)."}}}}),
              false, false)},
        {"release", "release",
         tool("release", "End holds",
              "Ends holds made with hold: one by its id, all of them with all true, or those tied to a "
              "process with pid (with id as well: only that hold of that process). Returns how many "
              "ended in released; an id that names no hold is an error, all or pid with none to end is not.",
              object_schema({{"id", {{"type", "string"}, {"description", "The hold's id, as hold and status show it."}}},
                             {"all", {{"type", "boolean"}, {"description", "true ends every hold."}}},
                             {"pid", number_schema(kProcessId, "End the holds tied to this process id.")}}),
              false, false)},
        {"wake_at", "wake_at",
         tool("wake_at", "Schedule a wake",
              "Wakes the laptop from sleep at a time, or cancels the scheduled wake. time is \"HH:MM\" "
              "(24-hour local time: the next such time more than a minute ahead), Unix seconds between "
              "one minute and 7 days ahead, or \"off\" to cancel. Returns wakeAt as HH:MM (null when "
              "cancelled).",
              object_schema({{"time",
                              {{"type", Json::array({"string", "integer"})},
                               {"minimum", 0},
                               {"description", "\"HH:MM\", Unix seconds, or \"off\"."}}},
                             {"minutes", number_schema(kWakeMinutes, "How long to stay awake after waking, in minutes.")}},
                            {"time"}),
              false, false)},
        {"sleep_now", "sleep_now",
         tool("sleep_now", "Let the laptop sleep now",
              "Ends every hold, leaves always mode and lets the laptop sleep at once when its lid is open "
              "and nothing else keeps it awake. Work running on this laptop stops: use it only when the "
              "person asked for it.",
              object_schema(Json::object()), false, true)},
        {"schema", "schema",
         tool("schema", "Lidwarden settings",
              "Lists every Lidwarden setting with its type, allowed values, category, description and "
              "current value, and how to change the per-app rules and the watch list. Call it before "
              "set_setting.",
              object_schema(Json::object()), true, false)},
    };
  }();
  return table;
}

Json text_result(const std::string& text, bool is_error) {
  return {{"content", Json::array({{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
}

// The reply to set carries only the headline, and the app may store another value than
// the one asked for: the catalogue read back adds "key", "value" (in force) and "message".
Json with_value_in_force(Requester& requester, const Json& args, Json reply) {
  const Answer settings = read_answer(requester.send("schema", Json::object()));
  if (settings.kind == Answer::Kind::kDone) {
    if (auto in_force = setting_in_force(args, settings.reply)) {
      reply["key"] = in_force->key;
      reply["value"] = in_force->value;
      reply["message"] = in_force->sentence;
      return reply;
    }
  }
  const auto key = args.find("key");
  reply["message"] = fmt::format("{} changed; call schema to read the value in force.",
                                 key != args.end() && key->is_string() ? key->get<std::string>() : std::string());
  return reply;
}

std::variant<Json, RpcError> call_tool(Requester& requester, const Json& params) {
  if (!params.is_object()) return RpcError{kInvalidParams, "Invalid params: expected an object"};
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return RpcError{kInvalidParams, "Invalid params: name is missing"};
  const Tool* found = nullptr;
  for (const auto& t : tools()) {
    if (name->get<std::string>() == t.name) found = &t;
  }
  if (found == nullptr) return RpcError{kInvalidParams, "Unknown tool: " + name->get<std::string>()};
  Json args = Json::object();
  if (auto arguments = params.find("arguments"); arguments != params.end() && !arguments->is_null()) {
    if (!arguments->is_object()) return RpcError{kInvalidParams, "Invalid params: arguments must be an object"};
    args = *arguments;
  }
  // Held to the schema tools/list publishes before anything reaches the app, whose own
  // reading is lenient: it takes a number it cannot read as "no limit".
  if (const auto problems = schema_problems(found->definition.at("inputSchema"), args, ""); !problems.empty()) {
    return text_result(fmt::format("Invalid arguments for {}: {}; nothing was sent to Lidwarden.", found->name,
                                   join(problems, "; ")),
                       true);
  }
  std::string command = found->command;
  if (command == "release" && args.contains("pid")) {
    command = args.contains("id") ? "release_pid" : "release_own";
    args.erase("all");
  }
  const Answer answer = read_answer(requester.send(command, args));
  switch (answer.kind) {
    case Answer::Kind::kDone:
      if (const auto miss = release_miss(command, args, answer.reply)) return text_result(*miss, true);
      if (command == "set") return text_result(to_reply_text(with_value_in_force(requester, args, answer.reply)), false);
      return text_result(answer.raw, false);
    case Answer::Kind::kRefused:
    case Answer::Kind::kNoReply:
    case Answer::Kind::kUnreadable: break;
  }
  return text_result(answer.message, true);
}

std::variant<Json, RpcError> run_method(Requester& requester, const std::string& method, const Json& params) {
  if (method == "initialize") {
    std::string version = kLatestProtocolVersion;
    if (params.is_object()) {
      auto asked = params.find("protocolVersion");
      if (asked != params.end() && asked->is_string()) {
        for (const char* known : kProtocolVersions) {
          if (asked->get<std::string>() == known) version = known;
        }
      }
    }
    return Json{{"protocolVersion", version},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", {{"name", "lidwarden"}, {"title", "Lidwarden"}, {"version", kToolVersion}}},
                {"instructions", kInstructions}};
  }
  if (method == "ping") return Json::object();
  if (method == "tools/list") return Json{{"tools", mcp_tools()}};
  if (method == "tools/call") return call_tool(requester, params);
  return RpcError{kMethodNotFound, "Method not found: " + method};
}

std::string error_line(const Json& id, const RpcError& error) {
  return to_reply_text({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", error.code}, {"message", error.message}}}});
}

}  // namespace

Json mcp_tools() {
  Json list = Json::array();
  for (const auto& t : tools()) list.push_back(t.definition);
  return list;
}

std::optional<std::string> McpServer::handle_line(std::string_view line) {
  if (trim(line).empty()) return std::nullopt;
  auto message = parse_json_sorted(line);
  if (!message) return error_line(nullptr, {kParseError, "Parse error"});
  if (!message->is_object()) return error_line(nullptr, {kInvalidRequest, "Invalid Request"});

  auto id = message->find("id");
  auto method = message->find("method");
  if (method == message->end()) {
    // A client's response to a request of ours; we send none, so there is nothing to match.
    if (message->contains("result") || message->contains("error")) return std::nullopt;
  }
  const bool has_id = id != message->end();
  const Json id_value = has_id && (id->is_string() || id->is_number()) ? *id : Json(nullptr);
  auto version = message->find("jsonrpc");
  const bool well_formed = method != message->end() && method->is_string() && version != message->end() &&
                           *version == "2.0" && (!has_id || id->is_string() || id->is_number());
  if (!well_formed) return error_line(id_value, {kInvalidRequest, "Invalid Request"});
  // Notifications (initialized, cancelled, ...) need no answer and change nothing here.
  if (!has_id) return std::nullopt;

  auto params = message->find("params");
  const Json no_params = Json::object();
  auto outcome = run_method(requester_, method->get<std::string>(), params != message->end() ? *params : no_params);
  if (auto* error = std::get_if<RpcError>(&outcome)) return error_line(id_value, *error);
  return to_reply_text({{"jsonrpc", "2.0"}, {"id", id_value}, {"result", std::move(std::get<Json>(outcome))}});
}

}  // namespace lw::cli
