// The machine the program runs against: the simulated laptop when LIDWARDEN_MACHINE names
// a machine file, the real one otherwise.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "os/os.h"

namespace lw {

std::unique_ptr<os::Backend> choose_backend();

// The person's sentence when LIDWARDEN_MACHINE names a file in a folder that does not
// exist: the simulated laptop could never be saved there, nor its instance lock made.
std::optional<std::string> machine_folder_problem();

// The machine file LIDWARDEN_MACHINE names, when it names one. The companion tool asks
// too, so that it finds the data directory the app uses on that machine.
std::optional<std::filesystem::path> simulated_machine_file();

}  // namespace lw
