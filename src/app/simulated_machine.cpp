// Kept apart from choose_backend: the companion tool needs this answer without linking
// the native backend it never starts.
#include "app/backend_choice.h"
#include "common/paths.h"

namespace lw {

std::optional<std::filesystem::path> simulated_machine_file() {
  if (auto file = os::real_env("LIDWARDEN_MACHINE"); file && !file->empty()) return path_from_utf8(*file);
  return std::nullopt;
}

}  // namespace lw
