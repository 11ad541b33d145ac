#include "settings/config_edit.h"

#include <algorithm>

#include "common/json_file.h"
#include "common/text.h"

namespace lw {
namespace {

// A notification has room for a few; `lidwarden config` lists every one.
constexpr std::size_t kToldInOneNotification = 5;

}  // namespace

EditedConfig read_edited_config(std::string_view text, const Config& in_force, InsteadOf instead) {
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
  edit.not_taken = values_not_taken(*parsed, in_force, patched, instead);
  edit.config = config_from_json(patched);
  return edit;
}

std::string not_taken_text(const std::vector<std::string>& not_taken) {
  std::vector<std::string> told(not_taken.begin(),
                                not_taken.begin() + static_cast<std::ptrdiff_t>(std::min(not_taken.size(), kToldInOneNotification)));
  std::string text = "config.json: " + join(told, "; ");
  if (const std::size_t more = not_taken.size() - told.size(); more > 0) {
    text += "; and " + std::to_string(more) + " more (lidwarden config lists them all)";
  }
  return text + ".";
}

std::string located_text(const TextProblem& problem) {
  if (!problem.at) return problem.what;
  return "line " + std::to_string(problem.at->line) + ", column " + std::to_string(problem.at->column) + ": " +
         problem.what;
}

std::vector<std::string> setting_changes(const Config& before, const Config& after) {
  std::vector<std::string> changes;
  const OrderedJson left = config_to_json(before);
  const OrderedJson right = config_to_json(after);
  for (const auto& [key, value] : left.items()) {
    const OrderedJson& now = right.at(key);
    if (value == now) continue;
    if (value.is_structured() || now.is_structured() || key == "ntfyTopic") {
      changes.push_back(key + " changed");
    } else {
      changes.push_back(key + " " + value.dump() + " -> " + now.dump());
    }
  }
  return changes;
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
