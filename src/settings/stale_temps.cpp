/*
 * Finds leftover temporary files by the process id at the end of their names and deletes those
 * whose writer no longer runs.
 */
#include "settings/stale_temps.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "common/paths.h"

namespace lw {

std::optional<std::uint32_t> temp_writer(std::string_view file_name) {
  constexpr std::string_view kMark = ".tmp";
  const auto at = file_name.rfind(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = file_name.substr(at + kMark.size());
  // Ten digits are enough for the largest 32-bit id, 4294967295, and cannot overflow the 64-bit
  // parse; the range check below turns away 4294967296.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The digits must run to the end of the name, so "config.tmp42x" is no match.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (pid == 0 || pid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

void remove_stale_temps(const std::filesystem::path& folder, os::Processes& processes) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Only plain files: a link or folder of that name is nobody's half-written file.
    std::error_code type_error;
    if (it->is_symlink(type_error) || !it->is_regular_file(type_error)) continue;
    const auto writer = temp_writer(path_to_utf8(it->path().filename()));
    // An id that another process has since taken counts as running, so the file then stays until a
    // later call.
    if (!writer || processes.running_start(*writer)) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace lw
