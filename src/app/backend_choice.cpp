#include "app/backend_choice.h"

#include <system_error>

#include "common/paths.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"

namespace lw {

std::unique_ptr<os::Backend> choose_backend() {
  if (auto file = simulated_machine_file()) {
    auto machine = std::make_unique<os::SimMachine>(*file);
    // The machine's "disk" switch covers the data directory as this machine places it.
    machine->fail_writes_when_full(data_dir_location(machine->os().env));
    return machine;
  }
  return os::make_native_backend();
}

std::optional<std::string> machine_folder_problem() {
  const auto file = simulated_machine_file();
  if (!file) return std::nullopt;
  const std::filesystem::path folder = file->parent_path();
  // A bare file name lives in the current folder, which exists.
  if (folder.empty()) return std::nullopt;
  std::error_code error;
  const auto status = std::filesystem::status(folder, error);
  // A folder we may not look into is left to the machine file's own messages.
  if (error && status.type() != std::filesystem::file_type::not_found) return std::nullopt;
  if (std::filesystem::is_directory(status)) return std::nullopt;
  return "can't use the simulated machine file " + path_to_utf8(*file) + ": its folder " + path_to_utf8(folder) +
         " doesn't exist";
}

}  // namespace lw
