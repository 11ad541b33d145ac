// Linux has no registry; notifications go to the desktop's notification service.
#pragma once

#include <memory>

#include "os/desktop.h"

namespace lw::os {

std::unique_ptr<Registry> make_linux_registry();
std::unique_ptr<Notifier> make_linux_notifier();

}  // namespace lw::os
