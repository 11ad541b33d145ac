#include "approve/approve.h"
#include "common/paths.h"

namespace lw::approve {

ApprovePaths approve_paths(os::Environment& env, const std::filesystem::path& data_dir) {
  std::filesystem::path home = ".";
  if (auto profile = env.get("USERPROFILE")) {
    home = path_from_utf8(*profile);
  } else if (auto platform = os::platform_home(env)) {
    home = *platform;
  }
  ApprovePaths paths;
  paths.journal = data_dir / "auto-approve.json";
  paths.claude_settings = home / ".claude" / "settings.json";
  const auto codex_home = env.get("CODEX_HOME");
  paths.codex_config = (codex_home ? path_from_utf8(*codex_home) : home / ".codex") / "config.toml";
  return paths;
}

}  // namespace lw::approve
