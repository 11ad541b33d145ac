#include "app/backend_choice.h"

#include "common/paths.h"
#include "os/sim/sim_machine.h"

namespace lw {

std::unique_ptr<os::Backend> choose_backend() {
  if (auto file = os::real_env("LIDWARDEN_MACHINE"); file && !file->empty()) {
    return os::make_sim_backend(path_from_utf8(*file));
  }
  return os::make_native_backend();
}

}  // namespace lw
