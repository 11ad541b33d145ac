#include "app/backend_choice.h"

#include "os/sim/sim_machine.h"

namespace lw {

std::unique_ptr<os::Backend> choose_backend() {
  if (auto file = simulated_machine_file()) return os::make_sim_backend(*file);
  return os::make_native_backend();
}

}  // namespace lw
