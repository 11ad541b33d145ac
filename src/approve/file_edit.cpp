#include "approve/file_edit.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/paths.h"
#include "os/file_writes.h"
#include "os/os.h"

namespace lw::approve {
namespace {

TextRead failed(std::string error) {
  TextRead read;
  read.kind = TextRead::Kind::failed;
  read.error = std::move(error);
  return read;
}

}  // namespace

TextRead read_text(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return {};
  if (ec) return failed(ec.message());
  if (std::filesystem::is_directory(status)) return failed(std::make_error_code(std::errc::is_a_directory).message());
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    if (error == ENOENT) return {};  // removed since we looked
    return failed(error != 0 ? std::generic_category().message(error) : "it can't be opened");
  }
  TextRead read;
  read.kind = TextRead::Kind::text;
  read.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return failed("it can't be read");
  return read;
}

std::optional<std::string> write_replacing(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return ec.message();
  }
  // A file reached through a link (a dotfiles checkout, say) is replaced where the link
  // points: the link stays, and the file it names gets the change.
  std::filesystem::path target = path;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
    auto resolved = std::filesystem::canonical(path, ec);
    if (!ec) target = std::move(resolved);
  }
  std::filesystem::path temp = target;
  temp.replace_extension(".lidwarden-tmp" + std::to_string(os::current_process_id()));
  auto error = write_file_checked(temp, bytes, /*flush=*/true);
  if (!error) error = os::replace_file(temp, target);
  if (!error) return std::nullopt;
  std::filesystem::remove(temp, ec);
  return "Couldn't write " + path_to_utf8(path) + ": " + *error;
}

std::optional<std::string> write_if_unchanged(const std::filesystem::path& path,
                                              const std::optional<std::string>& earlier,
                                              std::string_view new_text, std::string_view label,
                                              const WriteFile& write) {
  const TextRead now = read_text(path);
  if (now.kind == TextRead::Kind::failed) {
    return "Couldn't read " + std::string(label) + " (" + now.error + ").";
  }
  const bool same = now.kind == TextRead::Kind::missing ? !earlier : (earlier && *earlier == now.text);
  if (!same) return std::string(label) + " changed while Lidwarden was editing it; try again.";
  return write(path, new_text);
}

}  // namespace lw::approve
