#include "hooks_files.h"

#include <system_error>

#include <fmt/format.h>

#include "approve/approve.h"
#include "approve/file_edit.h"
#include "common/json_file.h"
#include "common/paths.h"

namespace lw::cli {
namespace fs = std::filesystem;

std::optional<fs::path> user_home(os::Environment& env) { return approve::home_folder(env); }

std::optional<fs::path> folder_from_env(os::Environment& env, const std::string& name) {
  return approve::folder_from_env(env, name);
}

FileRead read_agent_file(const fs::path& path) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (!exists && !ec) return {};
  const std::string unreadable = fmt::format("can't read {}", path_to_utf8(path));
  auto text = read_file(path);
  if (!text) return {std::nullopt, unreadable};
  return {std::move(text), std::nullopt};
}

std::optional<std::string> write_agent_file(const fs::path& path, const std::optional<std::string>& earlier,
                                            const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fmt::format("can't make {}: {}", path_to_utf8(path.parent_path()), ec.message());
  return approve::write_if_unchanged(path, earlier, text, path_to_utf8(path), approve::write_replacing);
}

}  // namespace lw::cli
