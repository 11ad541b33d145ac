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

std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint32_t pid) {
  std::filesystem::path temp = target;
  const std::string ext = ".tmp" + std::to_string(pid);
  if (target.has_extension()) {
    temp.replace_extension(ext);
  } else {
    temp += ext;
  }
  return temp;
}

std::optional<std::string> write_atomic(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path temp = temp_path_for(path, os::current_process_id());
  if (auto error = os::write_file(temp, content, /*flush=*/true)) return error;
  return os::replace_file(temp, path);
}

std::optional<std::string> write_replacing(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path temp = temp_path_for(path, os::current_process_id());
  if (auto error = os::write_file(temp, content, /*flush=*/false)) return error;
  return os::replace_file(temp, path);
}

}  // namespace lw
