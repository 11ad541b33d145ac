#include "settings/files.h"

#include <system_error>

#include "common/paths.h"

namespace lw {

std::filesystem::path data_dir(os::Environment& env) {
  std::filesystem::path dir = data_dir_location(env);
  (void)os::make_private_dir(dir);
  return dir;
}

void prepare_data_dir(const std::filesystem::path& dir) {
  (void)os::make_private_dir(dir);
  os::tighten_private_tree(dir);
}

std::optional<std::string> read_data_file(const std::filesystem::path& path) {
  os::FileRead read = os::read_private_file(path, kMaxDataFileBytes);
  if (read.kind != os::FileRead::Kind::text) return std::nullopt;
  return std::move(read.text);
}

std::filesystem::path data_dir_location(os::Environment& env) {
  std::filesystem::path dir;
  if (auto appdata = env.get("APPDATA")) {
    dir = path_from_utf8(*appdata) / "Lidwarden";
  } else if (auto profile = env.get("USERPROFILE")) {
    dir = path_from_utf8(*profile) / "AppData" / "Roaming" / "Lidwarden";
  } else if (auto home = os::platform_data_home(env)) {
    dir = *home;
  } else {
    dir = std::filesystem::path(".") / "AppData" / "Roaming" / "Lidwarden";
  }
  return dir;
}

}  // namespace lw
