#include "os/platform_name.h"

namespace lw::os {

const char* platform_name() { return "linux"; }

}  // namespace lw::os
