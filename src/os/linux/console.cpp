#include "os/console.h"

namespace lw::os {

// A Linux program always inherits its standard streams from whoever started it.
void use_parent_console() {}

}  // namespace lw::os
