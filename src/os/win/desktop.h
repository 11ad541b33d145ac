// The Windows registry and notifications behind the seam.
#pragma once

#include <memory>

#include "os/desktop.h"

namespace lw::os::win {

std::unique_ptr<Registry> make_win_registry();
std::unique_ptr<Notifier> make_win_notifier();

}  // namespace lw::os::win
