#include "approve/claude_settings.h"

#include "approve/file_edit.h"
#include "common/gcc12_string_warnings.h"

namespace lw::approve {
namespace {

constexpr const char* kPermissions = "permissions";
constexpr const char* kDefaultMode = "defaultMode";
constexpr const char* kSkip = "skipDangerousModePermissionPrompt";

bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

Json permissions_copy(const Json& document) {
  const auto it = document.find(kPermissions);
  return it != document.end() && it->is_object() ? *it : Json::object();
}

}  // namespace

LW_GCC12_STRING_WARNINGS_OFF
ClaudeRead read_claude_settings(const std::filesystem::path& path) {
  const TextRead read = read_text(path);
  ClaudeRead result;
  if (read.kind == TextRead::Kind::missing) {
    result.document = Json::object();
    return result;
  }
  if (read.kind == TextRead::Kind::failed) {
    result.kind = ClaudeRead::Kind::failed;
    result.message = std::string("Couldn't read ") + kClaudeLabel + " (" + read.error + "), so it was left alone.";
    return result;
  }
  result.text = read.text;
  if (is_blank(read.text)) {
    result.kind = ClaudeRead::Kind::document;
    result.document = Json::object();
    return result;
  }
  std::optional<Json> parsed;
  if (parse_json_strict(read.text)) parsed = parse_json_sorted(read.text);
  if (!parsed || !parsed->is_object()) {
    result.kind = ClaudeRead::Kind::failed;
    result.message = std::string("Couldn't read ") + kClaudeLabel + " (it isn't plain JSON), so it was left alone.";
    return result;
  }
  result.kind = ClaudeRead::Kind::document;
  result.document = std::move(*parsed);
  return result;
}
LW_GCC12_STRING_WARNINGS_ON

std::optional<std::string> default_mode_of(const Json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto permissions = document.find(kPermissions);
  if (permissions == document.end() || !permissions->is_object()) return std::nullopt;
  const auto mode = permissions->find(kDefaultMode);
  if (mode == permissions->end() || !mode->is_string()) return std::nullopt;
  return mode->get<std::string>();
}

std::optional<bool> skip_prompt_of(const Json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto skip = document.find(kSkip);
  if (skip == document.end() || !skip->is_boolean()) return std::nullopt;
  return skip->get<bool>();
}

Json with_bypass(const Json& document) {
  Json root = document;
  Json permissions = permissions_copy(root);
  permissions[kDefaultMode] = kBypass;
  root[kPermissions] = std::move(permissions);
  root[kSkip] = true;
  return root;
}

Json without_bypass(const Json& document, const std::optional<std::string>& mode, const std::optional<bool>& skip) {
  Json root = document;
  Json permissions = permissions_copy(root);
  const auto current = permissions.find(kDefaultMode);
  if (current != permissions.end() && *current == kBypass) {
    if (mode) {
      *current = *mode;
    } else {
      permissions.erase(current);
    }
  }
  if (permissions.empty()) {
    root.erase(kPermissions);
  } else {
    root[kPermissions] = std::move(permissions);
  }
  const auto skipped = root.find(kSkip);
  if (skipped != root.end() && *skipped == true) {
    if (skip) {
      *skipped = *skip;
    } else {
      root.erase(skipped);
    }
  }
  return root;
}

std::string settings_text(const Json& document) {
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace lw::approve
