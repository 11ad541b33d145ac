#include "os/file_writes.h"

#include "os/os.h"

namespace lw {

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
