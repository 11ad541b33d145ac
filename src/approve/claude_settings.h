// Claude Code's settings.json: the two members we set, read and put back, and the one
// form we write the file in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/json_file.h"

namespace lw::approve {

inline constexpr const char* kClaudeLabel = "~/.claude/settings.json";
inline constexpr const char* kBypass = "bypassPermissions";

struct ClaudeRead {
  enum class Kind { document, missing, failed };
  Kind kind = Kind::missing;
  Json document;                     // an object, for `document`
  std::optional<std::string> text;   // the bytes read; nothing when missing
  std::string message;               // the whole sentence, for `failed`
};
// Blank text counts as an empty object. Anything but one JSON object (comments, an
// array, a member given twice, which a rewrite would lose) cannot be edited safely.
ClaudeRead read_claude_settings(const std::filesystem::path& path);

// permissions.defaultMode when permissions is an object and it is a string.
std::optional<std::string> default_mode_of(const Json& document);
// The top-level skipDangerousModePermissionPrompt when it is a bool.
std::optional<bool> skip_prompt_of(const Json& document);

Json with_bypass(const Json& document);
// Takes out only what still holds the values we wrote; whatever someone set since stays.
Json without_bypass(const Json& document, const std::optional<std::string>& mode, const std::optional<bool>& skip);

// Two-space pretty JSON, keys in ascending byte order at every level, no final newline.
std::string settings_text(const Json& document);

}  // namespace lw::approve
