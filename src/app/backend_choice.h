// The machine the program runs against: the simulated laptop when LIDWARDEN_MACHINE names
// a machine file, the real one otherwise.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "os/os.h"

namespace lw {

std::unique_ptr<os::Backend> choose_backend();

// The machine file LIDWARDEN_MACHINE names, when it names one. The companion tool asks
// too, so that it finds the data directory the app uses on that machine.
std::optional<std::filesystem::path> simulated_machine_file();

}  // namespace lw
