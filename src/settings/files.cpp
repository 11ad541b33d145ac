#include "settings/files.h"

#include <system_error>

#include "common/paths.h"

namespace lw {

std::filesystem::path data_dir(os::Environment& env) {
  std::filesystem::path dir = data_dir_location(env);
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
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
