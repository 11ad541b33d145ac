#include "approve/journal.h"

#include "common/json_file.h"

namespace lw::approve {
namespace {

std::optional<ApproveEnd> end_from(const std::optional<std::string>& text) {
  if (text == "work") return ApproveEnd::work;
  if (text == "time") return ApproveEnd::time;
  if (text == "manual") return ApproveEnd::manual;
  return std::nullopt;
}

const char* end_name(ApproveEnd end) {
  switch (end) {
    case ApproveEnd::work: return "work";
    case ApproveEnd::time: return "time";
    case ApproveEnd::manual: return "manual";
  }
  return "manual";
}

template <typename T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

std::optional<Journal> parse_journal(std::string_view text) {
  const auto root = parse_json(text);
  if (!root || !root->is_object()) return std::nullopt;
  Journal journal;
  journal.claude_mode = get_string(*root, "claude_mode");
  journal.claude_skip = get_bool(*root, "claude_skip");
  journal.claude_touched = get_bool(*root, "claude_touched").value_or(false);
  journal.codex_approval = get_string(*root, "codex_approval");
  journal.codex_sandbox = get_string(*root, "codex_sandbox");
  journal.codex_touched = get_bool(*root, "codex_touched").value_or(false);
  journal.ends = end_from(get_string(*root, "ends"));
  if (const OrderedJson* at = get_member(*root, "ends_at")) journal.ends_at = number_as_i64(*at);
  journal.saw_work = get_bool(*root, "saw_work").value_or(false);
  journal.problem = get_string(*root, "problem");
  return journal;
}

std::optional<std::string> journal_text(const Journal& journal) {
  OrderedJson root = OrderedJson::object();
  root["claude_mode"] = or_null(journal.claude_mode);
  root["claude_skip"] = or_null(journal.claude_skip);
  root["claude_touched"] = journal.claude_touched;
  root["codex_approval"] = or_null(journal.codex_approval);
  root["codex_sandbox"] = or_null(journal.codex_sandbox);
  root["codex_touched"] = journal.codex_touched;
  root["ends"] = journal.ends ? OrderedJson(end_name(*journal.ends)) : OrderedJson(nullptr);
  root["ends_at"] = or_null(journal.ends_at);
  root["saw_work"] = journal.saw_work;
  root["problem"] = or_null(journal.problem);
  try {
    return root.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace lw::approve
