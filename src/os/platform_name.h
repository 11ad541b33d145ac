// Which operating system this build runs on, as the status report names it.
#pragma once

namespace lw::os {

// "windows" or "linux".
const char* platform_name();

}  // namespace lw::os
