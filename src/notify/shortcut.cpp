#include "notify/shortcut.h"

#include "common/paths.h"
#include "notify/toasts.h"
#include "os/shortcut.h"

namespace lw {

std::optional<std::filesystem::path> app_shortcut_file(os::Environment& env) {
  const auto appdata = env.get("APPDATA");
  if (!appdata || appdata->empty()) return std::nullopt;
  const std::filesystem::path base = path_from_utf8(*appdata);
  if (!base.is_absolute()) return std::nullopt;
  return base / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Lidwarden.lnk";
}

std::optional<std::string> make_app_shortcut(os::Environment& env, const std::filesystem::path& program) {
  const auto file = app_shortcut_file(env);
  if (!file) return std::nullopt;
  return os::ensure_app_shortcut(*file, kAppUserModelId, program);
}

}  // namespace lw
