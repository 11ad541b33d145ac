#include "approve/approve.h"
#include "common/paths.h"

namespace lw::approve {

std::optional<std::filesystem::path> folder_from_env(os::Environment& env, const std::string& name) {
  auto value = env.get(name);
  // An empty value names no folder: joined onto, it would point into the current one.
  if (!value || value->empty()) return std::nullopt;
  return path_from_utf8(*value);
}

std::optional<std::filesystem::path> home_folder(os::Environment& env) {
  std::optional<std::filesystem::path> home = folder_from_env(env, "USERPROFILE");
  if (!home) home = os::platform_home(env);
  if (!home || home->empty()) return std::nullopt;
  return home;
}

ApprovePaths approve_paths(os::Environment& env, const std::filesystem::path& data_dir) {
  const std::filesystem::path home = home_folder(env).value_or(".");
  ApprovePaths paths;
  paths.journal = data_dir / "auto-approve.json";
  paths.claude_settings = home / ".claude" / "settings.json";
  paths.codex_config = folder_from_env(env, "CODEX_HOME").value_or(home / ".codex") / "config.toml";
  return paths;
}

}  // namespace lw::approve
