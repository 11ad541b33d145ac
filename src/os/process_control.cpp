/*
 * Backends that do not override control() get the real system's process control.
 */
#include "os/process_control.h"

namespace lw::os {

ProcessControl& Processes::control() { return native_process_control(); }

}  // namespace lw::os
