// auto-approve.json: what Claude Code's and Codex's settings held before we changed
// them, and when to put them back. Its existence is what "on" means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lw::approve {

enum class ApproveEnd { work, time, manual };

struct Journal {
  std::optional<std::string> claude_mode;  // permissions.defaultMode before, when a string
  std::optional<bool> claude_skip;         // skipDangerousModePermissionPrompt before, when a bool
  bool claude_touched = false;
  std::optional<std::string> codex_approval;  // the whole earlier approval_policy line
  std::optional<std::string> codex_sandbox;   // the whole earlier sandbox_mode line
  bool codex_touched = false;
  std::optional<ApproveEnd> ends;
  std::optional<std::int64_t> ends_at;  // Unix seconds
  bool saw_work = false;
  std::optional<std::string> problem;
  bool operator==(const Journal&) const = default;
};

// Reads leniently: every member may be missing or of another type (it then counts as
// null or false), unknown members are ignored. Nothing when the text is not a JSON object.
std::optional<Journal> parse_journal(std::string_view text);

// Compact JSON, members in a fixed order. Nothing when a saved line is not valid UTF-8:
// it could not be stored without altering it, and an altered line must never be put back.
std::optional<std::string> journal_text(const Journal& journal);

}  // namespace lw::approve
