#include "settings/config_edit.h"

#include "common/json_file.h"

namespace lw {
namespace {

enum Accepts : unsigned { kText = 1, kFlag = 2, kNumber = 4, kNull = 8 };

struct ScalarMember {
  const char* key;
  unsigned accepts;
};

// The plain scalar members and the JSON types their read rules take. Lists and the rule
// map are left out on purpose: their elements are dropped one by one as before.
constexpr ScalarMember kScalars[] = {
    {"mode", kText},           {"preset", kText},          {"lowPowerWhileClosed", kFlag},
    {"sleepWhenDone", kFlag},  {"quietMinutes", kNumber},  {"batteryFloor", kNumber},
    {"heatGuard", kFlag},      {"onlyOnPower", kFlag},     {"countClaudeApp", kFlag},
    {"notifyDone", kFlag},     {"ntfyTopic", kText},       {"openAtLogin", kFlag},
    {"alwaysUntil", kNumber | kNull}, {"modeBeforeAlways", kText | kNull}, {"checkInMinutes", kNumber},
    {"wakeAt", kNumber | kNull},      {"wakeForMinutes", kNumber},
};

bool takes(unsigned accepts, const OrderedJson& value) {
  return ((accepts & kText) && value.is_string()) || ((accepts & kFlag) && value.is_boolean()) ||
         ((accepts & kNumber) && value.is_number()) || ((accepts & kNull) && value.is_null());
}

std::string needs(const ScalarMember& member) {
  std::string words = (member.accepts & kText)   ? "text in quotes"
                      : (member.accepts & kFlag) ? "true or false"
                                                 : "a number";
  if (member.accepts & kNull) words += " or null";
  return std::string(member.key) + " needs " + words;
}

}  // namespace

EditedConfig read_edited_config(std::string_view text, const Config& in_force) {
  EditedConfig edit;
  const auto parsed = parse_json(text);
  if (!parsed) {
    // Only nesting beyond what we read parses strictly yet fails here.
    edit.problem = json_syntax_problem(text).value_or(TextProblem{std::nullopt, "the settings nest too deeply"});
    return edit;
  }
  if (!parsed->is_object()) {
    edit.problem = TextProblem{position_of(text, first_token_offset(text)), "the file must hold one object in { }"};
    return edit;
  }
  OrderedJson patched = *parsed;
  OrderedJson kept;
  std::optional<std::size_t> first_offset;
  for (const auto& member : kScalars) {
    const OrderedJson* value = get_member(*parsed, member.key);
    if (value == nullptr || takes(member.accepts, *value)) continue;
    if (edit.wrong_types++ == 0) kept = config_to_json(in_force);
    patched[member.key] = kept[member.key];
    // The first in the text is the one to name; one that cannot be placed is named only
    // when none can.
    const auto offset = member_offset(text, member.key);
    if (!edit.problem || (offset && (!first_offset || *offset < *first_offset))) {
      edit.problem = TextProblem{offset ? std::optional(position_of(text, *offset)) : std::nullopt, needs(member)};
      first_offset = offset;
    }
  }
  edit.config = config_from_json(patched);
  return edit;
}

std::string located_text(const TextProblem& problem) {
  if (!problem.at) return problem.what;
  return "line " + std::to_string(problem.at->line) + ", column " + std::to_string(problem.at->column) + ": " +
         problem.what;
}

std::vector<std::string> differing_keys(const Config& a, const Config& b) {
  std::vector<std::string> keys;
  const OrderedJson left = config_to_json(a);
  const OrderedJson right = config_to_json(b);
  for (const auto& [key, value] : left.items()) {
    if (value != right.at(key)) keys.push_back(key);
  }
  return keys;
}

}  // namespace lw
