#include "os/file_writes.h"

#include <memory>
#include <mutex>
#include <system_error>

#include "os/os.h"

namespace lw {
namespace {

std::mutex check_mutex;
std::shared_ptr<const DiskCheck> installed_check;
std::uint64_t freed_room = 0;

// Takes `bytes` off the room freed on the full disk, when there is that much.
bool take_room(std::uint64_t bytes) {
  std::lock_guard lock(check_mutex);
  if (freed_room < bytes) return false;
  freed_room -= bytes;
  return true;
}

std::shared_ptr<const DiskCheck> current_check() {
  std::lock_guard lock(check_mutex);
  return installed_check;
}

// Only what the failed write itself created goes: a folder or link in the way is somebody
// else's.
void remove_temp(const std::filesystem::path& temp) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(temp, ec))) {
    std::filesystem::remove(temp, ec);
  }
}

// Writes `content` into `file`; when the disk check finds no room for `target`, only the
// first half lands, as on a full disk, and the write fails with the system's words.
std::optional<std::string> write_or_fill(const std::filesystem::path& target, const std::filesystem::path& file,
                                         std::string_view content, bool flush) {
  if (auto full = disk_full_for(target); full && !take_room(content.size())) {
    (void)os::write_file(file, content.substr(0, content.size() / 2), false);
    return "write: " + *full;
  }
  return os::write_file(file, content, flush);
}

std::optional<std::string> write_whole(const std::filesystem::path& path, const std::filesystem::path& temp,
                                       std::string_view content, bool flush) {
  std::optional<std::string> error = write_or_fill(path, temp, content, flush);
  if (!error) error = os::replace_file(temp, path);
  if (error) remove_temp(temp);
  return error;
}

}  // namespace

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
  return write_whole(path, temp_path_for(path, os::current_process_id()), content, /*flush=*/true);
}

std::optional<std::string> write_replacing(const std::filesystem::path& path, std::string_view content) {
  return write_whole(path, temp_path_for(path, os::current_process_id()), content, /*flush=*/false);
}

std::optional<std::string> write_replacing_through(const std::filesystem::path& path, const std::filesystem::path& temp,
                                                   std::string_view content) {
  return write_whole(path, temp, content, /*flush=*/false);
}

std::optional<std::string> write_file_checked(const std::filesystem::path& path, std::string_view content,
                                              bool flush) {
  return write_or_fill(path, path, content, flush);
}

std::optional<std::string> disk_full_for(const std::filesystem::path& path) {
  const auto check = current_check();
  if (!check || !*check) return std::nullopt;
  auto words = (*check)(path);
  if (words && words->empty()) return std::nullopt;
  return words;
}

void set_disk_check(DiskCheck check) {
  auto next = check ? std::make_shared<const DiskCheck>(std::move(check)) : nullptr;
  std::lock_guard lock(check_mutex);
  installed_check = std::move(next);
  freed_room = 0;
}

std::optional<std::uint64_t> room_on_full_disk(const std::filesystem::path& path) {
  if (!disk_full_for(path)) return std::nullopt;
  std::lock_guard lock(check_mutex);
  return freed_room;
}

void give_room_on_full_disk(std::uint64_t bytes) {
  std::lock_guard lock(check_mutex);
  if (installed_check) freed_room += bytes;
}

}  // namespace lw
