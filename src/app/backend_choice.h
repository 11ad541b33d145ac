// The machine the program runs against: the simulated laptop when LIDWARDEN_MACHINE names
// a machine file, the real one otherwise.
#pragma once

#include <memory>

#include "os/os.h"

namespace lw {

std::unique_ptr<os::Backend> choose_backend();

}  // namespace lw
